// Auditioning a Library item: one sound's hit, a kit's 16 sounds in turn, or a pattern bounced
// with the Studio's current kit; one at a time, stopped by the next or on leaving the page.
import { useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '@kestrine/native';
import { usePromptBusy } from '@kestrine/native-review';
import { describeFailure, failureTexts, notifications, playPcm } from '@kestrine/app-services';
import { morphParams, po32Client, PO32_SAMPLE_RATE, type Params } from '../client';
import { bounceToPcm } from '../studio/bounce';
import { patternFromGrid, sanitizePattern, sanitizeSwing, sanitizeTempo } from '../studio/studioModel';
import type { useStudio } from '../studio/useStudio';
import type { LibraryEntry, LibraryItem } from './libraryRecords';
import { Audition } from './libraryPage';

type Studio = ReturnType<typeof useStudio>;

const auditionDeps = {
  sampleRate: PO32_SAMPLE_RATE,
  hit: (params: Params, velocity: number) => po32Client.synthHit(params, velocity),
  play: (pcm: Float32Array) => playPcm(pcm, PO32_SAMPLE_RATE),
  sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)),
};

async function playPattern(studio: Studio, item: LibraryItem, run: Audition): Promise<void> {
  const d = (item.data ?? {}) as Record<string, unknown>;
  const pattern = Array.isArray(d.lanes) ? sanitizePattern({ lanes: d.lanes, accents: d.accents }) : patternFromGrid(d.grid, d.accents);
  const tempo = sanitizeTempo(d.tempo);
  const kit = studio.kit;
  const pcm = await bounceToPcm(
    [{ lanes: pattern.lanes, accents: pattern.accents, tempo }],
    { tempo, swing: sanitizeSwing(d.swing), rowGains: pattern.lanes.map(() => 1), morph: studio.morph, velocity: studio.velocity },
    (hit) => {
      const sound = kit.find((k) => k.instrument === hit.instrument) ?? kit[hit.instrument - 1];
      return po32Client.synthHit(morphParams(sound.left, sound.right, hit.morph), hit.velocity);
    },
  );
  if (run.isStopped) return;
  notifications.show({ id: 'library-audition', message: `Playing “${item.name}” with the Studio’s current kit.`, autoClose: 3000 });
  await run.play(pcm, auditionDeps);
}

export function useLibraryAudition(studio: Studio, onError: (text: string) => void) {
  const [auditioning, setAuditioning] = useState<string | null>(null);
  usePromptBusy(auditioning !== null);
  const playback = useRef<Audition | null>(null);

  const stopAudition = () => {
    playback.current?.stop();
    playback.current = null;
    setAuditioning(null);
  };
  useEffect(() => () => playback.current?.stop(), []);

  /** Starts an item's audition, or stops it when it is the one playing. */
  const audition = async (item: LibraryItem) => {
    const mine = auditioning === item.id;
    stopAudition();
    if (mine) return;
    const run = new Audition();
    playback.current = run;
    setAuditioning(item.id);
    const d = (item.data ?? {}) as { left?: Params; right?: Params; morph?: number; instruments?: { left: Params; right: Params; morph?: number }[] };
    try {
      if (item.type === 'voice') await run.sound({ left: d.left!, right: d.right!, morph: d.morph }, studio.velocity, auditionDeps);
      else if (item.type === 'pattern') await playPattern(studio, item, run);
      else await run.kit(d.instruments ?? [], studio.velocity, auditionDeps);
    } catch (error) {
      if (!run.isStopped) {
        const fallback = item.type === 'pattern' ? (isDesktopShell() ? failureTexts.play : failureTexts.playBrowser) : failureTexts.preview;
        onError(describeFailure(item.type === 'pattern' ? 'Audition pattern' : 'Audition', error, fallback));
      }
    } finally {
      if (playback.current === run) {
        playback.current = null;
        setAuditioning(null);
      }
    }
  };

  const label = (item: LibraryEntry) => {
    if (auditioning === item.id) return 'Stop Audition';
    if (item.type === 'voice') return 'Audition';
    if (item.type === 'pattern') return 'Audition with the Studio kit';
    return 'Audition kit (all 16 sounds)';
  };

  return { auditioning, stopAudition, audition, label };
}

export type LibraryAudition = ReturnType<typeof useLibraryAudition>;
