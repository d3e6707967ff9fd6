// Gallery fixtures of the stage, the feature card, the settings list and the page bar
// (test builds only). The page bar comes last: it is the page's own sticky bar.
import { useState } from 'react';
import { Button, Text } from '@mantine/core';
import { FeatureCard, InstrumentStage, PageActionBar, SettingsStack, type StageFit } from '@kestrine/ui';

function StageFixture() {
  const [opened, setOpened] = useState(false);
  const [fit, setFit] = useState<StageFit | null>(null);
  const [released, setReleased] = useState(0);
  return (
    <section data-testid="kit-stage">
      <Button variant="default" onClick={() => setOpened(true)}>Open Stage</Button>
      <pre data-testid="kit-stage-fit">{fit ? JSON.stringify(fit) : ''}</pre>
      <span data-testid="kit-stage-released">{released}</span>
      <InstrumentStage
        opened={opened}
        onClose={() => setOpened(false)}
        label="Gallery Stage"
        title="Gallery Stage"
        fullScreen={false}
        maxScale={2}
        onFit={setFit}
        onReleaseAll={() => setReleased((n) => n + 1)}
        instrument={
          <div data-testid="kit-stage-plate" style={{ width: 600, height: 400, display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 12, padding: 24, boxSizing: 'border-box', background: 'var(--ks-encl-panel, #2b2f36)', borderRadius: 16 }}>
            {Array.from({ length: 8 }, (_, i) => (
              <button key={i} type="button" aria-label={`Pad ${i + 1}`} style={{ borderRadius: 10, border: '1px solid var(--ks-pad-border, #555)', background: 'var(--ks-pad-bg, #444)' }} />
            ))}
          </div>
        }
      />
    </section>
  );
}

function CardFixture() {
  const [opened, setOpened] = useState(false);
  return (
    <section data-testid="kit-card">
      <Button variant="default" onClick={() => setOpened(true)}>Open Card</Button>
      <FeatureCard
        opened={opened}
        title="Gallery Card"
        onBack={() => setOpened(false)}
        actions={
          <>
            <Button variant="default" onClick={() => setOpened(false)}>Back</Button>
            <Button>Start</Button>
          </>
        }
      >
        <Text size="sm">A card for guided moments.</Text>
      </FeatureCard>
    </section>
  );
}

function SettingsFixture() {
  const [path, setPath] = useState<string[]>([]);
  const page = (name: string) => () => <Text size="sm">{`${name} settings.`}</Text>;
  return (
    <section data-testid="kit-settings">
      <SettingsStack
        title="Gallery Settings"
        path={path}
        onPathChange={(next) => setPath(next)}
        sections={[
          { id: 'alpha', title: 'Alpha', render: page('Alpha') },
          { id: 'beta', title: 'Beta', render: page('Beta') },
          { id: 'gamma', title: 'Gamma', render: page('Gamma') },
        ]}
      />
    </section>
  );
}

function BarFixture() {
  const [count, setCount] = useState(0);
  return (
    <div data-testid="kit-bar" style={{ display: 'contents' }}>
      <span data-testid="kit-bar-count" hidden>{count}</span>
      <PageActionBar primary={{ id: 'save', label: 'Save Gallery', onClick: () => setCount((n) => n + 1) }} status={`Saved ${count} times`} />
    </div>
  );
}

export function StatusFixtures() {
  return (
    <>
      <StageFixture />
      <CardFixture />
      <SettingsFixture />
      <BarFixture />
    </>
  );
}
