// What the application gives the kit's Guide: topics as paragraphs and bullets, and the actions below.
import { ActionIcon, Button, Stack, Text } from '@mantine/core';
import { BookOpen, Code, Keyboard } from 'lucide-react';
import { ActionRow, HoverTooltip, useHelpTarget, type GuideTopic } from '@kestrine/ui';
import { guideTopics } from '@kestrine/app-services';
import { openLink } from './openLink';
import { openShortcuts } from './hotkeys';
import { docsLinkFor } from './docsLinks';
import { POCKETWIRE_SOURCE_URL } from './site';

export const guideTexts = {
  hint: 'Press ? at any time for the keyboard shortcuts: Space plays, P previews the sound you are editing.',
  actions: 'Guide Actions',
  shortcuts: 'Keyboard Shortcuts',
  docs: 'Open the Docs',
  docsName: 'Open the Docs, opens in your browser',
  sourceTip: 'pocketwire source',
  sourceName: 'Open the pocketwire source',
  engineTitle: 'Engine',
  engine: 'Kestrine is built on its own PO-32 transfer stack and drum synth, pocketwire (MIT).',
} as const;

/** A topic body: paragraphs split at blank lines, "•" lines as a list. */
export function topicBody(body: string) {
  return (
    <Stack gap={8}>
      {body.split(/\n\s*\n/).map((para, i) => {
        const lines = para.split('\n');
        if (lines.every((l) => l.trim().startsWith('•'))) {
          return <ul key={i} style={{ margin: 0, paddingInlineStart: 18 }}>{lines.map((l) => <li key={l}>{l.trim().replace(/^•\s*/, '')}</li>)}</ul>;
        }
        return <Text key={i} size="sm">{para}</Text>;
      })}
    </Stack>
  );
}

export function guideTopicList(po33: boolean, active: 'po32' | 'po33' = 'po32'): GuideTopic[] {
  return guideTopics(po33, active).map((t) => ({ id: t.id, title: t.title, body: topicBody(t.body) }));
}

export function GuideActions({ path }: { path: string }) {
  return (
    <Stack gap="sm" mt="md" data-guide-actions>
      <Text size="sm" style={{ color: 'var(--ks-text-secondary, var(--mantine-color-dimmed))' }}>{guideTexts.hint}</Text>
      <ActionRow
        label={guideTexts.actions} placement="section" primaryVariant="default"
        secondary={{ id: 'shortcuts', label: guideTexts.shortcuts, icon: <Keyboard size={16} />, onClick: openShortcuts }}
        primary={{
          id: 'docs', label: guideTexts.docs, icon: <BookOpen size={16} />, onClick: () => void openLink(docsLinkFor(path)),
          render: (props) => <Button {...props} variant="default" leftSection={<BookOpen size={16} />} aria-label={guideTexts.docsName} className="fnw-ActionRow-button" />,
        }}
      />
    </Stack>
  );
}

/** Below the panel's actions: the engine's source, with its own help entry while hovered. */
export function PocketwireButton() {
  const help = useHelpTarget(guideTexts.engineTitle, guideTexts.engine);
  return (
    <div style={{ display: 'flex', justifyContent: 'center', marginTop: 12 }}>
      <HoverTooltip label={guideTexts.sourceTip}>
        <ActionIcon variant="subtle" color="gray" size={44} aria-label={guideTexts.sourceName}
          onClick={() => void openLink(POCKETWIRE_SOURCE_URL)} onMouseOver={help.onMouseOver} onMouseLeave={help.onMouseLeave}>
          <Code size={18} aria-hidden />
        </ActionIcon>
      </HoverTooltip>
    </div>
  );
}
