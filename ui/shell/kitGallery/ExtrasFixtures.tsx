// Fixtures of the Settings sections, the prompts and the cross-sell pieces (test builds
// only), with pads that play a House Kit sound the way the Studio's pad preview does.
import { Button, Group, Stack, Title } from '@mantine/core';
import { CrossSellSlot, MoreAppsEntry } from '@kestrine/ui';
import { requestReviewAfterSuccess, useSuccessMomentUsed } from '@kestrine/native-review';
import { ensureRunning, masterGain, playPcm, po32Client, previewTiming, PO32_SAMPLE_RATE } from '../../po32/client';
import { houseKitSounds } from '../../po32/kit/houseKit';
import { AboutSection } from '../about';
import { DiagnosticsSection } from '../diagnostics';
import { SupportSection } from '../support';
import { PrivacyCard } from '../privacy';

const sounds = houseKitSounds();

/** Press, native render over IPC, then the buffer source: the Studio's preview path. */
async function pressPad(index: number): Promise<void> {
  const timing = previewTiming();
  const samples = await po32Client.synthHit(sounds[index].left, 100);
  timing?.rendered(samples.length / PO32_SAMPLE_RATE);
  await ensureRunning();
  playPcm(samples, PO32_SAMPLE_RATE, masterGain(), (context) => timing?.started(context));
}

export function ExtrasFixtures() {
  const blocked = useSuccessMomentUsed();
  return (
    <Stack gap="xl" p="md" data-testid="extras-fixtures">
      <Title order={2}>Settings Sections</Title>
      <Group gap="xs" data-testid="probe-pads">
        {sounds.slice(0, 4).map((s, i) => (
          <Button key={i} variant="default" data-testid={`probe-pad-${i + 1}`} onPointerDown={() => void pressPad(i)}>{`Pad ${s.instrument}`}</Button>
        ))}
        <Button variant="default" data-testid="success-moment" onClick={() => void requestReviewAfterSuccess()}>Success</Button>
      </Group>
      <CrossSellSlot busy={false} blocked={blocked} />
      <nav aria-label="More Apps fixture"><MoreAppsEntry variant="sidebar" /></nav>
      <AboutSection />
      <DiagnosticsSection />
      <SupportSection />
      <PrivacyCard />
    </Stack>
  );
}
