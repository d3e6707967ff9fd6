// The sound editor for the selected sound: stepper, Morph fader, the four parameter tabs,
// Randomise, A/B Tools, Mute and Solo.
import { memo, useState } from 'react';
import { Button, Group, Text, TextInput } from '@mantine/core';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { ActionMenu, Fader, HoverTooltip, IconSegmented, ScrollTabs, UnitKnob, type ActionGroup } from '@kestrine/ui';
import { defaultParams, type ParamKey, type Params } from '../client';
import { type SoundRecord, PARAM_GROUPS, PARAM_GROUP_SHORT, choiceIndex, choiceLabels, formatParam, paramsInGroup, parseParamText, type ParamGroup } from '../kit';
import type { StudioController } from './studioController';
import { Help } from './studioHelp';
import { RANDOM_LOCKS_KEY, morphText, parseMorph, readRandomLocks, two, typedEntry } from './faceplateModel';

const defaults = defaultParams();

function readLocks(): string[] {
  try {
    return readRandomLocks(localStorage.getItem(RANDOM_LOCKS_KEY));
  } catch {
    return [];
  }
}

function writeLocks(list: string[]): void {
  try {
    localStorage.setItem(RANDOM_LOCKS_KEY, JSON.stringify(list));
  } catch {
    // Kept for this run only.
  }
}

/** Small drawings of the three choices of each switch. */
function ChoiceGlyph({ keyName, index }: { keyName: ParamKey; index: number }) {
  const paths: Record<string, string[]> = {
    oscWave: ['M1 6 Q4 0 7 6 T13 6', 'M1 6 L4 1 L10 11 L13 6', 'M1 11 L7 1 L7 11 L13 1'],
    modMode: ['M1 1 Q3 10 13 11', 'M1 6 Q4 0 7 6 T13 6', 'M1 6 L3 2 L5 9 L7 4 L9 10 L11 3 L13 7'],
    nfilMod: ['M1 3 L8 3 Q11 3 13 11', 'M1 11 Q4 3 7 3 Q10 3 13 11', 'M1 11 Q3 3 6 3 L13 3'],
    nenvMod: ['M1 1 Q3 10 13 11', 'M1 1 L13 11', 'M1 11 L3 2 L5 8 L7 4 L9 9 L13 11'],
  };
  return (
    <svg width="14" height="12" viewBox="0 0 14 12" aria-hidden="true">
      <path d={paths[keyName]?.[index] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function ParamControl({ studio, k, label, params, shown }: {
  studio: StudioController<unknown>; k: ParamKey; label: string; params: Params; shown: boolean;
}) {
  const value = params[k];
  const labels = choiceLabels(k);
  if (labels.length === 3) {
    return (
      <IconSegmented
        label={label}
        value={String(choiceIndex(k, value))}
        disabled={shown}
        onChange={(v) => studio.updateParam(k, Number(v) / 2)}
        options={labels.map((l, i) => ({ value: String(i), label: l, short: l, glyph: <ChoiceGlyph keyName={k} index={i} /> }))}
      />
    );
  }
  return (
    <UnitKnob
      label={label}
      value={value}
      size="sm"
      bipolar={k === 'mix' || k === 'eqGain'}
      defaultValue={defaults[k]}
      disabled={shown}
      valueText={formatParam(k, params)}
      parseText={typedEntry(Math.min(1, Math.max(0, value)), (text) => parseParamText(k, text, params), formatParam(k, params))}
      onChange={(v) => {
        studio.updateParam(k, v);
        studio.holdEdit();
      }}
      onChangeEnd={() => studio.endEdit()}
    />
  );
}

export interface SoundEditorProps {
  studio: StudioController<unknown>;
  /** What the editor shows, so it is drawn again only when one of these changes. */
  sound: SoundRecord;
  morph: number;
  name: string;
  muted: boolean;
  soloed: boolean;
}

/** The sound's name, and the field that renames it (at most 16 characters). */
function SoundName({ studio, index }: { studio: StudioController<unknown>; index: number }) {
  const name = studio.voiceNames[index] ?? '';
  const nn = two(index + 1);
  const [draft, setDraft] = useState<string | null>(null);
  if (draft === null) {
    return (
      <Button
        variant="subtle"
        size="compact-sm"
        px={4}
        aria-label={name ? `Rename Sound ${nn}` : `Sound ${nn}, Add a Name`}
        onClick={() => setDraft(name)}
      >
        {name || 'Add a Name'}
      </Button>
    );
  }
  const done = () => {
    const next = draft.trim();
    if (next !== name) studio.setVoiceName(index, next);
    setDraft(null);
  };
  return (
    <form
      className="po32-SoundName"
      onSubmit={(e) => {
        e.preventDefault();
        done();
      }}
    >
      <TextInput
        size="xs"
        autoFocus
        label={`Name for Sound ${nn}`}
        value={draft}
        maxLength={16}
        description={`${draft.length} of 16 characters`}
        onChange={(e) => setDraft(e.currentTarget.value.slice(0, 16))}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setDraft(null);
          }
        }}
      />
      <Group gap={4} mt={4}>
        <Button size="compact-xs" variant="default" onClick={() => setDraft(null)}>Cancel</Button>
        <Button size="compact-xs" type="submit">Done</Button>
      </Group>
    </form>
  );
}

export const SoundEditor = memo(function SoundEditor({ studio }: SoundEditorProps) {
  const [tab, setTab] = useState<ParamGroup>('Oscillator');
  const [morphing, setMorphing] = useState(false);
  const [locks, setLocks] = useState<string[]>(readLocks);
  const index = studio.selected;
  const n = index + 1;
  const end = studio.endpoint === 'left' ? 'A' : 'B';
  const params = morphing ? studio.morphed : studio.editing;

  const step = (delta: number) => {
    const next = (index + delta + 16) % 16;
    // A soloed sound hands its solo on to the next one.
    if (studio.soloed[index] && !studio.soloed[next]) {
      studio.toggleSolo(index);
      studio.toggleSolo(next);
    }
    studio.setSelected(next);
  };
  const toggleLock = (group: string) => {
    const next = locks.includes(group) ? locks.filter((g) => g !== group) : [...locks, group];
    setLocks(next);
    writeLocks(next);
  };

  const randomGroups: ActionGroup[] = [
    {
      items: [
        { id: 'random-end', label: `Randomise ${end}`, onClick: () => studio.randomizeEndpoint(locks) },
        { id: 'random-both', label: 'Randomise A and B', onClick: () => studio.randomizeVoice(locks) },
        { id: 'mutate', label: `Mutate ${end} Slightly`, keepOpen: true, onClick: () => studio.mutateEndpoint(locks) },
      ],
    },
    {
      label: 'Keep These Groups',
      items: PARAM_GROUPS.map((g) => ({ id: `lock-${g}`, label: PARAM_GROUP_SHORT[g], checked: locks.includes(g), onClick: () => toggleLock(g) })),
    },
  ];
  const abItems = [
    { id: 'copy-ab', label: 'Copy A to B', onClick: () => studio.copyLeftToRight() },
    { id: 'copy-ba', label: 'Copy B to A', onClick: () => studio.copyRightToLeft() },
    { id: 'swap', label: 'Swap A and B', onClick: () => studio.swapEndpoints() },
  ];

  return (
    <div className="po32-SoundEditor" data-morphing={morphing || undefined}>
      <Group gap="xs" wrap="nowrap" className="po32-SoundEditor-head">
        <Button variant="subtle" px="xs" aria-label={`Previous Sound, Sound ${two(((index + 15) % 16) + 1)}`} onClick={() => step(-1)}>
          <ChevronLeft size={18} aria-hidden />
        </Button>
        <div className="po32-SoundEditor-title">
          <Text fw={600}>Sound {two(n)}</Text>
          <SoundName key={index} studio={studio} index={index} />
        </div>
        <Button variant="subtle" px="xs" aria-label={`Next Sound, Sound ${two(((index + 1) % 16) + 1)}`} onClick={() => step(1)}>
          <ChevronRight size={18} aria-hidden />
        </Button>
        <Help k="studio.muteSolo" className="po32-SoundEditor-muteSolo">
          <HoverTooltip label={`Mute sound ${n}`}>
            <Button variant={studio.muted[index] ? 'filled' : 'default'} size="compact-sm" aria-pressed={studio.muted[index]} onClick={() => studio.toggleMute(index)}>Mute</Button>
          </HoverTooltip>
          <HoverTooltip label={`Solo sound ${n}`}>
            <Button variant={studio.soloed[index] ? 'filled' : 'default'} size="compact-sm" aria-pressed={studio.soloed[index]} onClick={() => studio.toggleSolo(index)}>Solo</Button>
          </HoverTooltip>
        </Help>
      </Group>
      <Help k="studio.morph" className="po32-Morph">
        <span className="po32-Morph-end" aria-hidden="true">A</span>
        <Fader
          label="Morph"
          size="sm"
          value={studio.morph}
          min={0}
          max={1}
          step={0.01}
          defaultValue={0}
          format={morphText}
          parse={typedEntry(studio.morph, parseMorph)}
          onChange={(v) => {
            setMorphing(true);
            studio.setMorph(v);
          }}
          onChangeEnd={() => setMorphing(false)}
        />
        <span className="po32-Morph-end" aria-hidden="true">B</span>
        <Text size="sm" className="po32-Morph-caption">{`Editing ${end}`}</Text>
      </Help>
      <ScrollTabs value={tab} onChange={(v) => v && setTab(v as ParamGroup)}>
        <ScrollTabs.List>
          {PARAM_GROUPS.map((g) => <ScrollTabs.Tab key={g} value={g}>{g}</ScrollTabs.Tab>)}
        </ScrollTabs.List>
        {PARAM_GROUPS.map((g) => (
          <ScrollTabs.Panel key={g} value={g}>
            {tab === g ? (
              <div className="po32-Params">
                {paramsInGroup(g).map((row) => (
                  <ParamControl key={row.key} studio={studio} k={row.key} label={row.label} params={params} shown={morphing} />
                ))}
              </div>
            ) : null}
          </ScrollTabs.Panel>
        ))}
      </ScrollTabs>
      <Group gap="xs">
        <Help k="studio.randomise">
          <ActionMenu title="Randomise" groups={randomGroups}>
            <Button variant="default" size="compact-sm">Randomise</Button>
          </ActionMenu>
        </Help>
        <Help k="studio.abTools">
          <ActionMenu title="A/B Tools" items={abItems}>
            <Button variant="default" size="compact-sm">A/B Tools</Button>
          </ActionMenu>
        </Help>
      </Group>
    </div>
  );
});
