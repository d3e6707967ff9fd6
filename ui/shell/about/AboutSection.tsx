// Settings → About: the About card, acknowledgements, legal text and the licences.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Anchor, Button, Divider, Group, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { ExternalLink, ScrollText } from 'lucide-react';
import { trackEvent } from '@kestrine/analytics';
import {
  ActionRow, CURRENT_APP, makerSite, MoreFromList, openExternal, openLink, POCKETWIRE_SOURCE, productForUrl, Section, showLinkFailure,
  useIsFlatSurface, useNextHeadingLevel,
} from '@kestrine/ui';
import { FLAGS_CHANGED, isBetaMode, po33ToolsAvailable, APP_NAME, APP_VERSION } from '@kestrine/app-services';
import { BetaConsentDialog } from '../beta/BetaConsentDialog';
import { openBetaConsent, registerBetaConsentOpener, turnOffBetaMode } from './betaSwitch';
import { LicenceDialog } from './LicenceDialog';
import './about.css';

export const VERSION_CLICK_GAP_MS = 500;

type TimerId = ReturnType<typeof setTimeout>;

export interface VersionHookTimers {
  set(fn: () => void, ms: number): TimerId;
  clear(id: TimerId): void;
}

// Plain calls: the browser's timer functions refuse a `this` other than the window.
const globalTimers: VersionHookTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (id) => clearTimeout(id),
};

/** Counts clicks; the third within 500 ms gaps activates and starts over. */
export function createVersionHook(activate: () => void, timers: VersionHookTimers = globalTimers) {
  let count = 0;
  let timer: TimerId | null = null;
  return {
    click() {
      if (timer !== null) timers.clear(timer);
      count += 1;
      if (count >= 3) {
        count = 0;
        timer = null;
        activate();
        return;
      }
      timer = timers.set(() => {
        count = 0;
        timer = null;
      }, VERSION_CLICK_GAP_MS);
    },
    dispose() {
      if (timer !== null) timers.clear(timer);
      timer = null;
      count = 0;
    },
  };
}

async function toggleBeta(): Promise<void> {
  if (isBetaMode()) {
    turnOffBetaMode();
    notifications.show({ color: 'blue', title: 'Beta Tester Mode Deactivated', message: 'Experimental features have been hidden.' });
    return;
  }
  if (await openBetaConsent()) {
    notifications.show({ color: 'grape', title: 'Beta Tester Mode Activated', message: 'Welcome to the beta programme! Additional features are now visible.' });
  }
}

/** The About page's list: a product link reports where it came from, then opens. */
async function openFromAbout(url: string): Promise<void> {
  const product = productForUrl(url);
  if (product) trackEvent('purchase_link_clicked', { source: `about_${product.short}_kestrine` });
  await openExternal(url);
}

function useFlags() {
  const [flags, setFlags] = useState(() => ({ beta: isBetaMode(), po33: po33ToolsAvailable() }));
  useEffect(() => {
    const update = () => setFlags({ beta: isBetaMode(), po33: po33ToolsAvailable() });
    window.addEventListener(FLAGS_CHANGED, update);
    return () => window.removeEventListener(FLAGS_CHANGED, update);
  }, []);
  return flags;
}

/** Hosts the beta consent dialog while the About section is shown and registers its opener. */
function BetaConsentHost() {
  const [opened, setOpened] = useState(false);
  const settle = useRef<((on: boolean) => void) | null>(null);
  const finish = (on: boolean) => {
    const resolve = settle.current;
    settle.current = null;
    setOpened(false);
    resolve?.(on);
  };
  useEffect(() => {
    const withdraw = registerBetaConsentOpener(() => new Promise<boolean>((resolve) => {
      settle.current?.(false);
      settle.current = resolve;
      setOpened(true);
    }));
    return () => {
      withdraw();
      settle.current?.(false);
      settle.current = null;
    };
  }, []);
  return <BetaConsentDialog opened={opened} onClose={() => finish(false)} onTurnedOn={() => finish(true)} />;
}

function AboutCard() {
  const flat = useIsFlatSurface('auto');
  const level = useNextHeadingLevel(undefined, 3);
  const Heading = `h${level}` as const;
  const { beta } = useFlags();
  const betaTextId = useId();
  const hook = useRef(createVersionHook(() => void toggleBeta()));
  useEffect(() => () => hook.current.dispose(), []);
  const year = new Date().getFullYear();
  return (
    <div className="ks-AboutCard" data-variant={flat ? 'flat' : 'card'} data-testid="about-card">
      <Heading className="ks-AboutCard-title">About <span>{APP_NAME}</span></Heading>
      <Group align="flex-start" gap="md" wrap="nowrap">
        <img src="/assets/po-32.png" width={96} height={96} decoding="async" alt="PO-32 Tonic, an original drawn render" />
        <dl className="ks-AboutCard-facts">
          {/* The whole row counts clicks, its label too; the button gives it a keyboard way in. */}
          <div className="ks-AboutCard-versionRow" data-testid="about-version-row" onClick={() => hook.current.click()}>
            <dt>Version</dt>
            <dd><button type="button" className="ks-AboutCard-version" data-testid="about-version">{APP_VERSION}</button></dd>
          </div>
          <dt>Publisher</dt>
          <dd>
            <Anchor component="button" type="button" aria-label="Fenwright Studio (opens in your browser)" onClick={() => void openLink(makerSite())}>
              Fenwright Studio
            </Anchor>
          </dd>
        </dl>
      </Group>
      <Text size="sm" c="dimmed">© {year} Fenwright Studio. All rights reserved.</Text>
      <Text size="sm">
        Kestrine is free and part of the Fenwright Kestrine family, built on the work of the Pocket Operator reverse-engineering community. Not affiliated with or endorsed by Teenage Engineering AB or NuEdge Development AB.
      </Text>
      {beta && (
        <Group role="group" aria-label="Beta Tester Mode" gap="sm" data-testid="beta-group">
          <Text size="sm" id={betaTextId}>Shows features I'm still testing.</Text>
          <Button size="xs" variant="light" aria-label="Turn Off Beta Tester Mode" aria-describedby={betaTextId} onClick={() => void toggleBeta()}>Turn Off</Button>
        </Group>
      )}
      <div className="ks-AboutCard-note">
        <Text size="sm" fw={600}>How Playback Sounds</Text>
        <Text size="sm">Preview uses the built-in pocketwire synth, so it is an approximation. Anything you transfer plays through the PO‑32’s own engine and will sound correct on the device.</Text>
      </div>
      <MoreFromList currentApp={CURRENT_APP} channel="site" placement="about" headingLevel={Math.min(6, level + 1) as 4}
        open={openFromAbout} onOpenError={(url) => showLinkFailure(url)} bordered />
    </div>
  );
}

function Acknowledgement({ title, children, link }: { title: string; children: ReactNode; link?: { label: string; url: string } }) {
  return (
    <div>
      <Text size="sm" fw={700}>{title}</Text>
      <Text size="sm" c="dimmed">{children}</Text>
      {link && (
        <a className="ks-About-link" href={link.url} target="_blank" rel="noopener noreferrer"
          onClick={(e) => {
            e.preventDefault();
            void openLink(link.url);
          }}>
          {link.label}<ExternalLink size={12} aria-hidden /><span className="fnw-visually-hidden"> (opens in browser)</span>
        </a>
      )}
    </div>
  );
}

export function AboutSection() {
  const { po33 } = useFlags();
  const [licencesOpen, setLicencesOpen] = useState(false);
  const acknowledgements = [
    <Acknowledgement key="pw" title="pocketwire" link={{ label: 'pocketwire source', url: POCKETWIRE_SOURCE }}>
      My pocketwire library (MIT): the engine that powers acoustic transfers and the built-in synthesiser.
    </Acknowledgement>,
    po33 && <Acknowledgement key="vorlig" title="vorlig">My vorlig library (MIT): the engine that reads PO-33 backups, built on pocketwire's packet core.</Acknowledgement>,
    <Acknowledgement key="re" title="Reverse-engineering community">The Pocket Operator reverse-engineering community, whose protocol and format research Kestrine builds upon.</Acknowledgement>,
    <Acknowledgement key="mt" title="Sonic Charge Microtonic">Sound and patch format compatibility with Sonic Charge Microtonic. Referenced nominatively for interoperability only; no affiliation or endorsement is implied.</Acknowledgement>,
    <Acknowledgement key="pf" title="Preset format research">The community's public notes on the Microtonic preset format, the reference for reading Microtonic .mtpreset files.</Acknowledgement>,
    <Acknowledgement key="te" title="Teenage Engineering">Pocket Operator and Teenage Engineering are trademarks of Teenage Engineering AB, used here nominatively to identify the compatible hardware. Kestrine is not affiliated with, authorised by, or endorsed by Teenage Engineering AB.</Acknowledgement>,
  ].filter(Boolean);
  return (
    <Stack gap="lg" data-testid="about-section">
      <AboutCard />
      <BetaConsentHost />
      <Section title="Acknowledgements">
        <Stack gap="sm">
          {acknowledgements.map((a, i) => <div key={i}>{i > 0 && <Divider mb="sm" />}{a}</div>)}
        </Stack>
      </Section>
      <Section title="Legal">
        <Stack gap="sm">
          <Text size="sm">Kestrine is developed independently for interoperability with Teenage Engineering Pocket Operator devices (the PO-32, and the PO-35's built-in Tonic channel), through protocol analysis permitted under EU Directive 2009/24/EC Article 6. It is not affiliated with, authorised by, or endorsed by Teenage Engineering AB or Sonic Charge / NuEdge Development AB.</Text>
          <Text size="sm">Pocket Operator, PO-32, PO-35, Tonic and Teenage Engineering are trademarks of Teenage Engineering AB. Microtonic, µTonic and Sonic Charge are trademarks of NuEdge Development AB. Used nominatively; all trademarks remain the property of their respective owners.</Text>
          <ActionRow label="Legal Actions" placement="section" primaryVariant="default"
            primary={{ id: 'licences', label: 'View Open Source Licences', icon: <ScrollText size={16} />, onClick: () => setLicencesOpen(true) }} />
        </Stack>
      </Section>
      <LicenceDialog opened={licencesOpen} onClose={() => setLicencesOpen(false)} />
    </Stack>
  );
}
