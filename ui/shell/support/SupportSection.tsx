// Settings → Support and Feedback: the resource grid and the support card.
import { Fragment, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { ActionIcon, Button, Group, Stack, Text } from '@mantine/core';
import { BookOpen, Check, Compass, Copy, ExternalLink, Keyboard, Mail, MessageCircle } from 'lucide-react';
import { isDesktopShell, os } from '@kestrine/native';
import { trackEvent } from '@kestrine/analytics';
import { DISCORD_INVITE, docsHome, openLink, Section, SUPPORT_EMAIL, useIsFlatSurface, useNextHeadingLevel } from '@kestrine/ui';
import { supportMailto } from './supportMail';
import { useDeviceChoice } from '../devices/useDeviceChoice';
import './support.css';

const APP_NAME = 'Kestrine';
const APP_VERSION = '1.4.2';
const DESKTOP_PLATFORMS = ['linux', 'windows', 'macos', 'darwin'];

export interface ResourceItem {
  icon: ReactNode;
  title: string;
  description: string;
  url?: string;
  onSelect?: () => void;
}

/** The grid of guides: links open in the browser, actions run in the app. */
export function ResourceGrid({ items }: { items: ResourceItem[] }) {
  const flat = useIsFlatSurface('auto');
  const ids = useId();
  return (
    <ul className="fnw-ResourceGrid" data-variant={flat ? 'flat' : 'card'}>
      {items.map((item, i) => (
        <li key={item.title}>
          <button type="button" className="fnw-ResourceGrid-item" data-kind={item.url ? 'link' : 'action'}
            aria-describedby={`${ids}-${i}`} onClick={() => (item.url ? void openLink(item.url) : item.onSelect?.())}>
            <span className="fnw-ResourceGrid-icon" aria-hidden>{item.icon}</span>
            <span className="fnw-ResourceGrid-title">
              {item.title}
              {item.url && <span className="fnw-visually-hidden"> (opens in your browser)</span>}
              {item.url && <ExternalLink size={16} aria-hidden />}
            </span>
            <span id={`${ids}-${i}`} className="fnw-ResourceGrid-description">{item.description}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

const COPIED_MS = 2000;
const COPY_FAILED_MS = 6000;

/** The address with line-break opportunities before each "@" and ".". */
function breakable(address: string): ReactNode {
  return address.split(/(?=[@.])/).map((part, i) => <Fragment key={i}>{i > 0 && <wbr />}{part}</Fragment>);
}

export interface SupportCardProps {
  appName: string;
  chatInvite: string;
  email: string;
  subject: string;
  body?: string;
  onChatOpened?: () => void;
}

export function SupportCard({ appName, chatInvite, email, subject, body, onChatOpened }: SupportCardProps) {
  const flat = useIsFlatSurface('auto');
  const level = useNextHeadingLevel(undefined, 3);
  const Heading = `h${level}` as const;
  const titleId = useId();
  const addressRef = useRef<HTMLSpanElement>(null);
  const [status, setStatus] = useState<'copied' | 'failed' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const show = (next: 'copied' | 'failed') => {
    if (timer.current) clearTimeout(timer.current);
    setStatus(next);
    timer.current = setTimeout(() => setStatus(null), next === 'copied' ? COPIED_MS : COPY_FAILED_MS);
  };
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(email);
      show('copied');
    } catch {
      const el = addressRef.current;
      const selection = window.getSelection();
      if (el && selection) {
        const range = document.createRange();
        range.selectNodeContents(el);
        selection.removeAllRanges();
        selection.addRange(range);
      }
      show('failed');
    }
  };

  return (
    <section className="fnw-SupportCard" data-variant={flat ? 'flat' : 'card'} aria-labelledby={titleId} data-testid="support-card">
      <Heading id={titleId} className="fnw-SupportCard-title">Community and Support</Heading>
      <Text size="sm">Questions, ideas or a problem with <span>{appName}?</span> Ask in the Discord, or email me.</Text>
      <Group gap="sm" mt="sm">
        <Button variant="default" leftSection={<MessageCircle size={16} />} aria-label="Join Discord (opens in your browser)"
          onClick={() => {
            onChatOpened?.();
            void openLink(chatInvite);
          }}>Join Discord</Button>
        <Button variant="default" leftSection={<Mail size={16} />} aria-label="Email Support (opens your email app)"
          onClick={() => void openLink(supportMailto(email, subject, body))}>Email Support</Button>
      </Group>
      <Group gap="xs" mt="sm" wrap="nowrap" align="center">
        <span ref={addressRef} className="fnw-SupportCard-address" data-testid="support-address">{breakable(email)}</span>
        <ActionIcon variant="subtle" size={44} aria-label="Copy Email Address" onClick={() => void copy()}>
          {status === 'copied' ? <Check size={18} /> : <Copy size={18} />}
        </ActionIcon>
        <span role="status" aria-live="polite" className="fnw-SupportCard-status">
          {status === 'copied' ? 'Copied' : status === 'failed' ? 'Couldn’t copy. The address is selected, so copy it from there.' : ''}
        </span>
      </Group>
    </section>
  );
}

/** The tour walks through the PO-32's pages, so it is offered only while the PO-32 is the active device. */
export function supportResources(desktop: boolean, tour = true): ResourceItem[] {
  const items: ResourceItem[] = [
    { icon: <BookOpen size={24} />, title: 'Documentation', description: 'Guides and reference material covering every feature.', url: docsHome() },
  ];
  if (tour) {
    items.push({ icon: <Compass size={24} />, title: 'Show Me Around', description: 'Walk through the Studio, Transfer and Library again.', onSelect: () => window.dispatchEvent(new Event('po32-show-tour')) });
  }
  if (desktop) {
    items.push({
      icon: <Keyboard size={24} />, title: 'Keyboard Shortcuts', description: 'Every shortcut in one searchable list. Press\u00a0? at any time.',
      onSelect: () => window.dispatchEvent(new Event('po32-open-shortcuts')),
    });
  }
  return items;
}

/** A desktop platform: inside the shell its platform name, in a browser the pointer. */
function onDesktop(): boolean {
  const name = os.platform();
  if (isDesktopShell() && name) return DESKTOP_PLATFORMS.includes(name.toLowerCase());
  return !window.matchMedia?.('(pointer: coarse)').matches;
}

export function SupportSection() {
  const { active } = useDeviceChoice();
  return (
    <Stack gap="lg" data-testid="support-section">
      <Section title="Guides and Resources"
        description="Learn how to use Kestrine with the documentation and guides for building and transferring patches to your Pocket Operator.">
        <ResourceGrid items={supportResources(onDesktop(), active !== 'po33')} />
      </Section>
      <SupportCard appName={APP_NAME} chatInvite={DISCORD_INVITE} email={SUPPORT_EMAIL} subject={`${APP_NAME} ${APP_VERSION} support`}
        onChatOpened={() => trackEvent('discord_link_clicked', { source: 'settings' })} />
    </Stack>
  );
}
