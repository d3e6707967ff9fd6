// Gallery fixtures of the kit's value and choice controls (test builds only).
import { useState } from 'react';
import { AdaptiveChoice, Fader, Knob, Switch, UnitSlider, usePadPress, useStepDrag } from '@kestrine/ui';

const MODES = ['Classic analogue drum synthesis', 'Sampled one-shot playback', 'Granular texture resynthesis', 'Wavetable morphing engine', 'Physical modelling resonator'];

function SpinFixture() {
  const [steps, setSteps] = useState(16);
  const spin = useStepDrag({ min: 0, max: 99, value: steps, accel: true, onStep: (v) => setSteps(v) });
  return (
    <div data-testid="kit-spin">
      <span className="kit-spin-bubble" data-placement={spin.bubblePlacement} hidden={!spin.dragging}>
        {spin.displayValue}
      </span>
      <div {...spin.props} aria-label="Steps" className="kit-spin-button" style={{ ...spin.style, display: 'inline-block', minWidth: 64, minHeight: 44, padding: 8, border: '1px solid var(--ks-border, #999)', borderRadius: 8, textAlign: 'center' }}>
        {spin.displayValue}
      </div>
    </div>
  );
}

function PadsFixture() {
  const [log, setLog] = useState<string[]>([]);
  const add = (line: string) => setLog((l) => [...l, line]);
  const pads = usePadPress<string>({
    isEmpty: (pad) => pad === '4',
    onPadDown: (pad, { source }) => add(`down ${pad} ${source}`),
    onPadUp: (pad) => add(`up ${pad}`),
    onEmptyPadTap: (pad) => add(`empty ${pad}`),
    onLongPress: (pad) => add(`long ${pad}`),
    onReleaseAll: () => add('release all'),
  });
  return (
    <div data-testid="kit-pads">
      <div style={{ display: 'flex', gap: 8 }}>
        {['1', '2', '3', '4'].map((pad) => {
          const p = pads.padProps(pad);
          return (
            <button key={pad} type="button" {...p} style={{ ...p.style, width: 56, height: 56, background: p['data-pressed'] ? 'var(--ks-primary, #228be6)' : undefined }}>
              {pad}
            </button>
          );
        })}
      </div>
      <pre data-testid="kit-pads-log">{log.join('\n')}</pre>
    </div>
  );
}

export function ControlsFixtures() {
  const [cutoff, setCutoff] = useState(64);
  const [pan, setPan] = useState(0);
  const [level, setLevel] = useState(50);
  const [mix, setMix] = useState(0.3);
  const [loop, setLoop] = useState(false);
  const [mode, setMode] = useState(MODES[0]);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16, padding: 16 }}>
      <div style={{ display: 'flex', gap: 24, alignItems: 'flex-start', flexWrap: 'wrap' }}>
        <div data-testid="kit-knob">
          <Knob label="Cutoff" min={0} max={127} step={1} value={cutoff} defaultValue={64} onChange={setCutoff} />
        </div>
        <div data-testid="kit-knob-bipolar">
          <Knob label="Pan" min={-40} max={40} bipolar value={pan} onChange={setPan} />
        </div>
        <div data-testid="kit-fader">
          <Fader label="Level" min={0} max={100} value={level} onChange={setLevel} />
        </div>
        <SpinFixture />
        <div data-testid="kit-switch">
          <Switch label="Loop" checked={loop} onChange={setLoop} />
        </div>
      </div>
      <div data-testid="kit-slider" style={{ width: 280 }}>
        <UnitSlider
          label="Mix"
          step={0.25}
          value={mix}
          onChange={setMix}
          valueText={mix.toFixed(2)}
          parseText={(t) => {
            const n = Number(t);
            return t === '' || !Number.isFinite(n) ? null : n;
          }}
        />
      </div>
      <div data-testid="kit-choice" style={{ width: 300 }}>
        <AdaptiveChoice label="Mode" value={mode} onChange={setMode} data={MODES} />
      </div>
      <PadsFixture />
    </div>
  );
}
