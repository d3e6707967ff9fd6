// The Settings page's seven sections, in their order, with what each shows.
import type { ReactNode } from 'react';
import { Stack } from '@mantine/core';
import { Cpu, Info, LifeBuoy, Music4, Palette, ShieldCheck, Activity } from 'lucide-react';
import { HELP_AND_ABOUT_GROUP, type SettingsSection } from '@kestrine/ui';
import { MyPocketOperators } from '../devices/MyPocketOperators';
import { ThemeAndText } from './ThemeAndText';
import { DemoKitCard } from './DemoKitCard';
import { ExportFolderCard } from './ExportFolderCard';
import { AboutSection } from '../about/AboutSection';
import { DiagnosticsSection } from '../diagnostics/DiagnosticsSection';
import { SupportSection } from '../support/SupportSection';
import { PrivacyCard } from '../privacy/PrivacyCard';
import { UpdatesCard } from '../updates/UpdatesCard';
import { UpdateEmailsSettings } from '../updates/UpdateEmailsSettings';

export const KESTRINE_GROUP = 'Kestrine';

export interface SectionOptions {
  beta: boolean;
  /** Inside the desktop shell on a desktop platform. */
  desktop: boolean;
}

function Parts({ children }: { children: ReactNode }) {
  return <Stack gap="xl">{children}</Stack>;
}

export function settingsSections({ beta, desktop }: SectionOptions): SettingsSection[] {
  return [
    {
      id: 'appearance', title: 'Appearance', group: KESTRINE_GROUP, detail: 'Theme, text size and colour', aliases: ['preferences'],
      icon: <Palette size={22} />, render: () => <ThemeAndText />,
    },
    {
      id: 'devices', title: 'Devices', group: KESTRINE_GROUP, detail: 'Your Pocket Operators',
      icon: <Cpu size={22} />, render: () => <MyPocketOperators />,
    },
    {
      id: 'studio', title: 'Studio', group: KESTRINE_GROUP, detail: desktop ? 'Demo kit and exports' : 'Demo kit',
      icon: <Music4 size={22} />, render: () => <Parts><DemoKitCard />{desktop ? <ExportFolderCard /> : null}</Parts>,
    },
    {
      id: 'support', title: 'Support and Feedback', group: HELP_AND_ABOUT_GROUP, detail: 'Tips, guides and contact', aliases: ['help'],
      icon: <LifeBuoy size={22} />, render: () => <SupportSection />,
    },
    {
      id: 'diagnostics', title: 'Diagnostics', group: HELP_AND_ABOUT_GROUP, detail: 'Pad to sound time', hidden: !beta,
      icon: <Activity size={22} />, render: () => <DiagnosticsSection />,
    },
    {
      id: 'privacy', title: 'Privacy and Terms', group: HELP_AND_ABOUT_GROUP, detail: 'Usage data and emails',
      icon: <ShieldCheck size={22} />,
      render: () => <Parts><PrivacyCard /><UpdatesCard /><UpdateEmailsSettings /></Parts>,
    },
    {
      id: 'about', title: 'About', group: HELP_AND_ABOUT_GROUP, detail: 'Version and credits',
      icon: <Info size={22} />, render: () => <AboutSection />,
    },
  ];
}
