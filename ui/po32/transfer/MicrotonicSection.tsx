// "Microtonic Import & Export": pasted drums, .mtdrum and .mtpreset files into the Studio's
// sounds, and the kit or one sound written back out as presets.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Button, Group, Stack, Text, Textarea } from '@mantine/core';
import { AdaptiveChoice, HoverTooltip, ResponsiveDialog, Section, Switch, useWindowSizeClass } from '@kestrine/ui';
import {
  SIDE_LABELS, exportDialogText, exportForMicrotonic, exportKitName, exportListHeading, exportSound, importMtdrum,
  importMtdrumFile, importMtpresetFile, microtonicExportFiles, studioMicrotonicHost, type MorphSide,
} from '../microtonic';
import type { StudioController } from '../studio/studioController';
import type { SoundRecord } from '../kit';
import { chosenExportFolder } from '@kestrine/app-services';

import { useSectionHelp } from './sectionHelp';

export const microtonicTexts = {
  intro: 'Paste single-drum text or load a file into sound {n}, or load an .mtpreset\'s 8 drums into either half of the kit. Two presets build a full kit. Load one patch into Morph A and another into Morph B, and the Morph fader moves between them. Exports use Morph A.',
  nothingPasted: 'Paste a drum’s text above to parse it.',
  alsoB: 'Microtonic drums have no morph, so the presets hold each sound\'s A end. Turn this on to save the B ends as a second pair.',
  exportSoundTip: 'Saves the sound\'s A morph end: .mtdrum has no morph.',
};

/** "Export for Microtonic" for a kit: the Studio's, or one from the Library. */
export function MicrotonicExportDialog({ kitName, instruments, names, onlySounds, onClose }: {
  kitName: string;
  instruments: readonly SoundRecord[];
  names: readonly string[];
  onlySounds: boolean;
  onClose: () => void;
}) {
  const [alsoB, setAlsoB] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    void chosenExportFolder().then((f) => live && setFolder(f)).catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const files = microtonicExportFiles(kitName, instruments, names, alsoB);
  const run = async () => {
    setSaving(true);
    setError(null);
    const failed = await exportForMicrotonic(files);
    setSaving(false);
    if (failed) setError(failed);
    else onClose();
  };
  return (
    <ResponsiveDialog
      opened
      onClose={onClose}
      title="Export for Microtonic"
      footer={<Group justify="flex-end"><Button loading={saving} onClick={() => void run()} data-testid="microtonic-export-run">Export</Button></Group>}
    >
      <Stack gap="sm">
        <Text size="sm">{exportDialogText(onlySounds)}</Text>
        <Switch label="Also Export Morph B" checked={alsoB} onChange={setAlsoB} />
        <Text size="xs" c="dimmed">{microtonicTexts.alsoB}</Text>
        <Text size="sm" fw={600}>{exportListHeading(files.length, folder)}</Text>
        <Stack gap={2} data-testid="microtonic-export-files">
          {files.map((f) => <Text key={f.name} size="sm" ff="monospace">{f.name}</Text>)}
        </Stack>
        {error ? <Alert color="red" role="alert">{error}</Alert> : null}
      </Stack>
    </ResponsiveDialog>
  );
}

/** Opens a file picker for the given kinds and hands the chosen file on. */
function pickFile(input: HTMLInputElement | null, accept: string, then: (file: File) => void) {
  if (!input) return;
  input.accept = accept;
  input.onchange = () => {
    const file = input.files?.[0];
    input.value = '';
    if (file) then(file);
  };
  input.click();
}

export function MicrotonicSection({ studio }: { studio: StudioController<unknown> }) {
  const help = useSectionHelp('transfer.microtonic');
  const host = useMemo(() => studioMicrotonicHost(studio), [studio]);
  const [side, setSide] = useState<MorphSide>('both');
  const [exporting, setExporting] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);
  const compact = useWindowSizeClass().sizeClass === 'compact';
  const n = studio.selected + 1;
  const blank = !studio.mtdrumText.trim();
  const drumKinds = '.mtdrum,.mtdp,.txt,text/plain';
  const presetKinds = '.mtpreset,.mtpg,.txt,text/plain';
  const loadPreset = (offset: 0 | 8) => pickFile(fileRef.current, presetKinds, (file) => void importMtpresetFile(host, file, offset, side));
  return (
    <Section title="Microtonic Import & Export" id="transfer-microtonic" data-testid="transfer-microtonic" {...help}>
      <Text size="sm">{microtonicTexts.intro.replace('{n}', String(n))}</Text>
      <Stack gap="sm" mt="sm">
        <Textarea
          aria-label="Microtonic drum text"
          autosize
          minRows={3}
          maxRows={8}
          placeholder={'OscWave: Sine\nOscFreq: 80\n...'}
          value={studio.mtdrumText}
          onChange={(e) => studio.setMtdrumText(e.currentTarget.value)}
          data-testid="mtdrum-text"
        />
        <AdaptiveChoice
          label="Load Into"
          value={side}
          onChange={(v) => setSide(v as MorphSide)}
          data={(['both', 'left', 'right'] as const).map((v) => ({ value: v, label: SIDE_LABELS[v] }))}
        />
        <Group gap="xs" wrap="wrap">
          <HoverTooltip label={microtonicTexts.nothingPasted} disabled={!blank}>
            <Button disabled={blank} data-disabled-reason={blank ? microtonicTexts.nothingPasted : undefined} onClick={() => void importMtdrum(host, side)}>
              Parse Pasted Text
            </Button>
          </HoverTooltip>
          <Button variant="default" onClick={() => pickFile(fileRef.current, drumKinds, (file) => void importMtdrumFile(host, file, side))}>Load .mtdrum File</Button>
          <Button variant="default" disabled={studio.busy} onClick={() => loadPreset(0)}>{compact ? 'Load Sounds 1–8' : 'Load .mtpreset Into Sounds 1–8'}</Button>
          <Button variant="default" disabled={studio.busy} onClick={() => loadPreset(8)}>{compact ? 'Load Sounds 9–16' : 'Load .mtpreset Into Sounds 9–16'}</Button>
          <input ref={fileRef} type="file" hidden data-testid="microtonic-file" />
        </Group>
        <Group gap="xs">
          <Button variant="default" onClick={() => setExporting(true)}>Export Kit</Button>
          <HoverTooltip label={microtonicTexts.exportSoundTip}>
            <Button variant="default" onClick={() => void exportSound(studio.kit[studio.selected].left, studio.voiceNames[studio.selected], n)}>Export Sound</Button>
          </HoverTooltip>
        </Group>
      </Stack>
      {exporting ? (
        <MicrotonicExportDialog kitName={exportKitName(new Date())} instruments={studio.kit} names={studio.voiceNames} onlySounds
          onClose={() => setExporting(false)} />
      ) : null}
    </Section>
  );
}
