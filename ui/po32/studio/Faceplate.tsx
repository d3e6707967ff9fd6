// The drawing of the PO-32: 16 pads, the keys, knobs A and B and the LCD, in their plain use.
import { useEffect, useRef } from 'react';
import { HoverTooltip, Knob, useCoarsePointer, usePadPress } from '@kestrine/ui';
import { formatPitch, knobToPitch, pitchToKnob } from '../kit';
import type { StudioController } from './studioController';
import {
  LANE_MUTE_HOLD_MS, keyTooltip, typedEntry, morphText, padAction, padLane, pressKey, shortName, two,
  type FaceKey, type FaceplateView,
} from './faceplateModel';

export interface FaceplateProps {
  studio: StudioController<unknown>;
  view: FaceplateView;
  onView: (view: FaceplateView) => void;
  /** What a knob shows on the LCD while it turns. */
  knobText: string | null;
  onKnobText: (text: string | null) => void;
}

const PADS = Array.from({ length: 16 }, (_, i) => i);

function FaceKeyButton({ name, tooltip, active, disabled, onPress }: {
  name: FaceKey; tooltip: string; active?: boolean; disabled?: boolean; onPress?: () => void;
}) {
  return (
    <HoverTooltip label={tooltip} events={{ hover: true, focus: true }}>
      <button
        type="button"
        className="po32-Key"
        data-key={name}
        data-active={active || undefined}
        aria-pressed={active === undefined ? undefined : active}
        disabled={disabled}
        onClick={onPress}
      >
        {name}
      </button>
    </HoverTooltip>
  );
}

export function Faceplate({ studio, view, onView, knobText, onKnobText }: FaceplateProps) {
  const touch = useCoarsePointer();
  const viewRef = useRef(view);
  viewRef.current = view;
  const laneTimers = useRef(new Map<number, { timer: ReturnType<typeof setTimeout> | null; muted: boolean }>());

  const releaseLane = (pad: number) => {
    const held = laneTimers.current.get(pad);
    if (!held) return;
    laneTimers.current.delete(pad);
    if (held.timer) clearTimeout(held.timer);
    if (held.muted) studio.holdLaneMute(padLane(pad), false);
  };
  useEffect(() => () => {
    for (const pad of [...laneTimers.current.keys()]) releaseLane(pad);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const pads = usePadPress<number>({
    onPadDown: (pad) => {
      const v = viewRef.current;
      const action = padAction(v, pad);
      switch (action.kind) {
        case 'sound':
          // The hit is asked for before the screen redraws for the new selection.
          void studio.previewVoice(action.index);
          studio.setSelected(action.index);
          if (studio.isPlaying) {
            // Held while playing, the pad mutes its lane until it is let go.
            const held = { timer: null as ReturnType<typeof setTimeout> | null, muted: false };
            held.timer = setTimeout(() => {
              held.timer = null;
              held.muted = true;
              studio.holdLaneMute(padLane(pad), true);
            }, LANE_MUTE_HOLD_MS);
            laneTimers.current.set(pad, held);
          }
          break;
        case 'pattern':
          studio.setPatternNumber(action.number);
          break;
        case 'step':
          studio.toggleStep(studio.selected, action.step);
          break;
        case 'accent':
          studio.toggleAccent(action.step);
          break;
      }
    },
    onPadUp: (pad) => releaseLane(pad),
  });

  const press = (key: FaceKey) => {
    const { view: next, effect } = pressKey(view, key, studio.tempo);
    if (next !== view) onView(next);
    if (effect.kind === 'play') {
      if (studio.loopPreview) studio.setLoopPreview(false);
      void studio.togglePlay();
    } else if (effect.kind === 'tempo') studio.setTempo(effect.bpm);
  };

  const grid = studio.grid;
  const selected = studio.selected;
  const row = grid[selected];
  const step = studio.currentStep;
  const playing = studio.isPlaying;
  const pitch = studio.instrument.pitch ?? 0;
  const style = studio.patternStyles[studio.patternNumber - 1];
  const name = studio.voiceNames[selected];
  const accents = studio.accents;

  const padLit = (pad: number): boolean => {
    if (view.writing) return view.accArmed ? accents[pad] : row[pad];
    if (view.mode === 'patterns') return studio.patternNumber === pad + 1;
    return selected === pad;
  };
  const padFilled = (pad: number): boolean => view.mode === 'patterns' && !view.writing && studio.patternFilled[pad];

  return (
    <div className="po32-Faceplate" data-mode={view.mode} data-writing={view.writing || undefined} aria-label="PO-32 Tonic" role="group">
      <div className="po32-Faceplate-top">
        <div className="po32-Faceplate-name" aria-hidden="true">PO-32 Tonic</div>
        <div className="po32-Lcd" role="status" aria-live="off" data-testid="po32-lcd">
          <div className="po32-Lcd-line">
            <span>{two(selected + 1)} {shortName(name)}</span>
            <span>ptn {two(studio.patternNumber)}</span>
            <span>{studio.tempo} bpm</span>
          </div>
          <div className="po32-Lcd-line">
            {knobText !== null ? <span className="po32-Lcd-knob">{knobText}</span> : (
              <>
                {view.accArmed ? <span className="po32-Lcd-acc">Acc</span> : null}
                {style ? <span>{style}</span> : null}
                {view.writing ? <span>write</span> : null}
              </>
            )}
          </div>
          <div className="po32-Lcd-steps" aria-hidden="true">
            {row.map((on, s) => (
              <span key={s} className="po32-Lcd-step" data-on={on || undefined} data-playing={playing && step === s ? true : undefined} />
            ))}
          </div>
        </div>
        <div className="po32-Faceplate-knobs">
          <Knob
            label="A"
            size="sm"
            value={pitchToKnob(pitch)}
            min={0}
            max={1}
            step={0.001}
            defaultValue={0.5}
            format={() => formatPitch(pitch)}
            parse={typedEntry(pitchToKnob(pitch), (text) => {
              const n = Number.parseFloat(text);
              return Number.isFinite(n) ? pitchToKnob(Math.min(15, Math.max(-15, n))) : null;
            })}
            onChange={(v) => {
              studio.updatePitch(knobToPitch(v));
              onKnobText(formatPitch(studio.instrument.pitch ?? 0));
            }}
            onChangeEnd={() => onKnobText(null)}
          />
          <Knob
            label="B"
            size="sm"
            value={studio.morph}
            min={0}
            max={1}
            step={0.01}
            defaultValue={0}
            format={morphText}
            parse={typedEntry(studio.morph, (text) => {
              const n = Number.parseFloat(text);
              return Number.isFinite(n) ? Math.min(1, Math.max(0, n > 1 ? n / 100 : n)) : null;
            })}
            onChange={(v) => {
              studio.setMorph(v);
              onKnobText(morphText(v));
            }}
            onChangeEnd={() => onKnobText(null)}
          />
        </div>
        <div className="po32-Faceplate-keys">
          <FaceKeyButton name="sound" tooltip={keyTooltip('sound', view, studio.tempo, playing, touch)} active={view.mode === 'sounds'} onPress={() => press('sound')} />
          <FaceKeyButton name="pattern" tooltip={keyTooltip('pattern', view, studio.tempo, playing, touch)} active={view.mode === 'patterns'} onPress={() => press('pattern')} />
          <FaceKeyButton name="bpm" tooltip={keyTooltip('bpm', view, studio.tempo, playing, touch)} onPress={() => press('bpm')} />
        </div>
      </div>
      <div className="po32-Faceplate-body">
        <div className="po32-Pads">
          {PADS.map((pad) => {
            const props = pads.padProps(pad);
            return (
              <button
                key={pad}
                type="button"
                className="po32-Pad"
                aria-label={`Pad ${pad + 1}`}
                data-lit={padLit(pad) || undefined}
                data-filled={padFilled(pad) || undefined}
                data-playhead={playing && step === pad ? true : undefined}
                {...props}
              >
                <span aria-hidden="true">{pad + 1}</span>
              </button>
            );
          })}
        </div>
        <div className="po32-Faceplate-side">
          <FaceKeyButton name="acc" tooltip={keyTooltip('acc', view, studio.tempo, playing, touch)} active={view.accArmed} onPress={() => press('acc')} />
          <FaceKeyButton name="fx" tooltip={keyTooltip('fx', view, studio.tempo, playing, touch)} disabled />
          <FaceKeyButton name="play" tooltip={keyTooltip('play', view, studio.tempo, playing, touch)} active={playing} onPress={() => press('play')} />
          <FaceKeyButton name="write" tooltip={keyTooltip('write', view, studio.tempo, playing, touch)} active={view.writing} onPress={() => press('write')} />
        </div>
      </div>
    </div>
  );
}
