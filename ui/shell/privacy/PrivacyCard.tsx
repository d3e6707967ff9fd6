// The "Privacy" card of Settings → Privacy and Terms: the two consent switches.
import { useEffect, useId, useState } from 'react';
import { Anchor, Stack, Switch, Text } from '@mantine/core';
import { usageReports, type ConsentRecord } from '@kestrine/analytics';
import { openLink, privacyPage, Section } from '@kestrine/ui';
import { privacyTexts as t } from './privacyTexts';

type LoadState = 'loading' | 'loaded' | 'failed';

export function PrivacyCard() {
  const [record, setRecord] = useState<ConsentRecord | null>(() => usageReports.getConsent());
  const [load, setLoad] = useState<LoadState>(() => (usageReports.getConsent() ? 'loaded' : 'loading'));
  const [saveFailed, setSaveFailed] = useState(false);
  const ids = useId();

  useEffect(() => {
    let alive = true;
    const off = usageReports.subscribe((r) => alive && setRecord(r));
    usageReports.ready().then(
      (r) => {
        if (!alive) return;
        setRecord(usageReports.getConsent() ?? r);
        setLoad('loaded');
      },
      () => alive && setLoad('failed'),
    );
    return () => {
      alive = false;
      off();
    };
  }, []);

  const change = (which: 'usage' | 'crashReports', value: boolean) => {
    if (load === 'loading') return;
    const current = usageReports.getConsent();
    const choice = { usage: current?.usage ?? false, crashReports: current?.crashReports ?? false, [which]: value };
    setSaveFailed(false);
    usageReports.applyAnalyticsConsent(choice, 'settings').catch(() => setSaveFailed(true));
  };

  return (
    <Section title="Privacy" variant="flat" data-testid="privacy-card">
      <fieldset style={{ border: 0, margin: 0, padding: 0 }}>
        <legend style={{ fontWeight: 600, marginBottom: 8 }}>{t.legend}</legend>
        <Stack gap="md">
          <Switch label={t.usageSwitch} description={t.usageDescription} checked={record?.usage ?? false}
            disabled={load === 'loading'} onChange={(e) => change('usage', e.currentTarget.checked)} />
          <Switch label={t.crashSwitch} description={t.crashDescription} checked={record?.crashReports ?? false}
            disabled={load === 'loading'} onChange={(e) => change('crashReports', e.currentTarget.checked)} />
          <div>
            <Anchor component="button" type="button" size="sm" onClick={() => void openLink(privacyPage())}>{t.whatsCollected}</Anchor>
          </div>
          {load === 'loading' && <Text size="sm" c="dimmed" id={`${ids}-status`}>{t.loading}</Text>}
          {load === 'failed' && <Text size="sm" c="dimmed">{t.loadFailed}</Text>}
          {saveFailed && <Text size="sm" role="alert" style={{ color: 'var(--ks-error-text, var(--mantine-color-red-7))' }}>{t.saveFailedCard}</Text>}
        </Stack>
      </fieldset>
    </Section>
  );
}
