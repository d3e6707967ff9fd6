// The drawing of the PO-32: 16 pads, the keys, knobs A and B and the LCD, in their plain use.
import { useEffect, useRef } from 'react';
import type React from 'react';
import { HoverTooltip, Knob, useCoarsePointer, usePadPress } from '@kestrine/ui';
import { formatPitch, knobToPitch, pitchToKnob } from '../kit';
import { setMasterVolumeStep } from '@kestrine/app-services';
import { FaceplateKeys, PAD_HOLD_MS, PAD_LONG_MS, lcdDrag, type FaceEffect } from './faceplateKeys';
import type { StudioController } from './studioController';
import {
  keyTooltip, typedEntry, morphText, parseMorph, shortName, two,
  type FaceKey, type FaceplateView,
} from './faceplateModel';

export interface FaceplateProps {
  studio: StudioController<unknown>;
  view: FaceplateView;
  onView: (view: FaceplateView) => void;
  /** What a knob shows on the LCD while it turns. */
  knobText: string | null;
  onKnobText: (text: string | null) => void;
  fullScreen?: boolean;
  /** Effects that reach beyond the faceplate: undo notices, navigation, panels. */
  onScreenEffect: (effect: FaceEffect) => void;
  /** Any pad was pressed (the first-use hint goes). */
  onPadUsed?: () => void;
}

const PADS = Array.from({ length: 16 }, (_, i) => i);

function FaceKeyButton({ name, tooltip, active, disabled, onDown, onUp }: {
  name: FaceKey; tooltip: string; active?: boolean; disabled?: boolean; onDown?: () => void; onUp?: () => void;
}) {
  const down = useRef(false);
  const release = () => {
    if (!down.current) return;
    down.current = false;
    onUp?.();
  };
  return (
    <HoverTooltip label={tooltip} events={{ hover: true, focus: true }}>
      <button
        type="button"
        className="po32-Key"
        data-key={name}
        data-active={active || undefined}
        aria-pressed={active === undefined ? undefined : active}
        disabled={disabled}
        style={{ touchAction: 'none' }}
        onPointerDown={(e) => {
          if (e.pointerType === 'mouse' && e.button !== 0) return;
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            /* ignored */
          }
          if (down.current) return;
          down.current = true;
          onDown?.();
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onLostPointerCapture={release}
        onClick={(e) => {
          // A key press from the keyboard is a tap.
          if (e.detail !== 0 || down.current) return;
          onDown?.();
          onUp?.();
        }}
      >
        {name}
      </button>
    </HoverTooltip>
  );
}

type LcdField = 'sound' | 'pattern' | 'tempo';

export function Faceplate({ studio, view, onView, knobText, onKnobText, fullScreen = false, onScreenEffect, onPadUsed }: FaceplateProps) {
  const touch = useCoarsePointer();
  const ctx = useRef({ playing: false, tempo: 120, chainLength: 0, fullScreen });
  ctx.current = { playing: studio.isPlaying, tempo: studio.tempo, chainLength: studio.chain.length, fullScreen };
  const engine = useRef<FaceplateKeys | null>(null);
  engine.current ??= new FaceplateKeys(() => performance.now(), () => ctx.current);
  const keys = engine.current;
  keys.setView(view);
  const padTimers = useRef(new Map<number, ReturnType<typeof setTimeout>[]>());
  const lcdDragging = useRef<{ field: LcdField; start: number; x: number; y: number; id: number } | null>(null);

  const apply = (effects: FaceEffect[]) => {
    for (const effect of effects) {
      switch (effect.kind) {
        case 'view':
          onView(effect.view);
          break;
        case 'play':
          if (studio.loopPreview) studio.setLoopPreview(false);
          else void studio.togglePlay();
          break;
        case 'tempo':
          studio.setTempo(effect.bpm);
          break;
        case 'swing':
          studio.setSwing(effect.twelfths);
          break;
        case 'selectSound':
          // The hit is asked for before the screen redraws for the new selection.
          void studio.previewVoice(effect.index, effect.accent ?? false);
          studio.setSelected(effect.index);
          break;
        case 'selectPattern':
          studio.setPatternNumber(effect.number);
          break;
        case 'toggleStep':
          studio.toggleStep(studio.selected, effect.step);
          break;
        case 'toggleAccent':
          studio.toggleAccent(effect.step);
          break;
        case 'volume':
          setMasterVolumeStep(effect.step);
          break;
        case 'solo':
          studio.holdSolo(effect.index, effect.on);
          break;
        case 'laneMute':
          studio.holdLaneMute(effect.lane, effect.on);
          break;
        case 'morph':
          studio.setMorph(effect.value);
          onKnobText(morphText(effect.value));
          break;
        case 'pitch':
          studio.updatePitch(knobToPitch(effect.value));
          onKnobText(formatPitch(studio.instrument.pitch ?? 0));
          break;
        case 'stepMorph':
          studio.setStepMorph(studio.selected, effect.step, effect.value);
          break;
        case 'recordMorph': {
          studio.setMorph(effect.value);
          const playingNumber = studio.playMode === 'chain' && !studio.patternOnly ? studio.chain[studio.chainPlayPos] : studio.patternNumber;
          if (studio.isPlaying && playingNumber === studio.patternNumber && studio.currentStep >= 0) {
            studio.setStepMorph(studio.selected, studio.currentStep, effect.value);
          }
          break;
        }
        case 'lcd':
          onKnobText(effect.text);
          break;
        default:
          onScreenEffect(effect);
      }
    }
  };

  const clearPadTimers = (pad: number) => {
    for (const t of padTimers.current.get(pad) ?? []) clearTimeout(t);
    padTimers.current.delete(pad);
  };
  useEffect(() => {
    const timers = padTimers.current;
    const releaseAll = () => {
      for (const pad of [...timers.keys()]) clearPadTimers(pad);
      apply(keys.releaseAll());
    };
    window.addEventListener('blur', releaseAll);
    return () => {
      window.removeEventListener('blur', releaseAll);
      releaseAll();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const pads = usePadPress<number>({
    onPadDown: (pad) => {
      onPadUsed?.();
      apply(keys.padDown(pad));
      clearPadTimers(pad);
      padTimers.current.set(pad, [
        setTimeout(() => apply(keys.padHold(pad)), PAD_HOLD_MS),
        setTimeout(() => apply(keys.padLong(pad)), PAD_LONG_MS),
      ]);
    },
    onPadUp: (pad) => {
      clearPadTimers(pad);
      apply(keys.padUp(pad));
    },
  });

  const keyProps = (name: FaceKey) => ({
    name,
    tooltip: keyTooltip(name, view, studio.tempo, studio.isPlaying, touch),
    onDown: () => apply(keys.keyDown(name)),
    onUp: () => apply(keys.keyUp(name)),
  });

  const lcdStart = (field: LcdField) => (e: React.PointerEvent<HTMLElement>) => {
    const start = field === 'sound' ? studio.selected + 1 : field === 'pattern' ? studio.patternNumber : studio.tempo;
    lcdDragging.current = { field, start, x: e.clientX, y: e.clientY, id: e.pointerId };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      /* ignored */
    }
  };
  const lcdMove = (e: React.PointerEvent<HTMLElement>) => {
    const d = lcdDragging.current;
    if (!d || d.id !== e.pointerId) return;
    const value = lcdDrag(d.field, d.start, e.clientX - d.x, e.clientY - d.y);
    if (d.field === 'sound' && value !== studio.selected + 1) studio.setSelected(value - 1);
    else if (d.field === 'pattern' && value !== studio.patternNumber) studio.setPatternNumber(value);
    else if (d.field === 'tempo' && value !== studio.tempo) studio.setTempo(value);
  };
  const lcdEnd = () => {
    lcdDragging.current = null;
  };
  const lcdFieldProps = (field: LcdField) => ({
    'data-lcd-field': field,
    style: { touchAction: 'none', cursor: 'ns-resize' } as React.CSSProperties,
    onPointerDown: lcdStart(field),
    onPointerMove: lcdMove,
    onPointerUp: lcdEnd,
    onPointerCancel: lcdEnd,
  });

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
            <span {...lcdFieldProps('sound')}>{two(selected + 1)} {shortName(name)}</span>
            <span {...lcdFieldProps('pattern')}>ptn {two(studio.patternNumber)}</span>
            <span {...lcdFieldProps('tempo')}>{studio.tempo} bpm</span>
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
            editText={() => formatPitch(pitch)}
            parse={typedEntry(pitchToKnob(pitch), (text) => {
              const n = Number.parseFloat(text);
              return Number.isFinite(n) ? pitchToKnob(Math.min(15, Math.max(-15, n))) : null;
            }, formatPitch(pitch))}
            onChange={(v) => {
              apply(keys.knob('A', v));
              studio.holdEdit();
            }}
            onChangeEnd={() => {
              onKnobText(null);
              studio.endEdit();
            }}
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
            parse={typedEntry(studio.morph, parseMorph)}
            onChange={(v) => {
              apply(keys.knob('B', v));
              studio.holdEdit();
            }}
            onChangeEnd={() => {
              onKnobText(null);
              studio.endEdit();
            }}
          />
        </div>
        <div className="po32-Faceplate-keys">
          <FaceKeyButton {...keyProps('sound')} active={view.mode === 'sounds'} />
          <FaceKeyButton {...keyProps('pattern')} active={view.mode === 'patterns'} />
          <FaceKeyButton {...keyProps('bpm')} />
        </div>
      </div>
      <div className="po32-Faceplate-body">
        <div className="po32-Pads" role="group" aria-label="Device pads">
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
          <FaceKeyButton {...keyProps('acc')} active={view.accArmed} />
          <FaceKeyButton {...keyProps('fx')} disabled />
          <FaceKeyButton {...keyProps('play')} active={playing} />
          <FaceKeyButton {...keyProps('write')} active={view.writing} />
        </div>
      </div>
    </div>
  );
}
