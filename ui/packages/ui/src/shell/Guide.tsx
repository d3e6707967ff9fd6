// The guide: the hovered control's help, else the current screen's, then the topics; shown
// in a side panel on wide windows and in a sheet elsewhere.
import { CircleHelp } from 'lucide-react';
import { useEffect, useId, useState, type ReactNode } from 'react';
import { useHelpContent, type HelpEntry } from './contextualHelp';
import { lookupByPath } from './helpSiteMap';
import { Sheet, type Detent } from '../layers';

export interface GuideTopic {
  id: string;
  title: ReactNode;
  body: ReactNode;
}

export type ScreenOverride = ReactNode | ((entry: HelpEntry | undefined) => ReactNode);

export interface GuideContentProps {
  screen?: string;
  screenEntries?: Readonly<Record<string, HelpEntry>>;
  screenOverrides?: Readonly<Record<string, ScreenOverride>>;
  topics?: readonly GuideTopic[];
  topicsTitle?: string;
  hoverHint?: string;
  touchHint?: string;
  empty?: ReactNode;
  children?: ReactNode;
}

const anyCoarsePointer = () => typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(any-pointer: coarse)').matches;

function Entry({ entry }: { entry: HelpEntry }) {
  return (
    <div className="fnw-Guide-entry">
      <p className="fnw-Guide-entryTitle">{entry.title}</p>
      <p className="fnw-Guide-entryText" style={{ whiteSpace: 'pre-line' }}>{entry.description}</p>
    </div>
  );
}

export function GuideContent({
  screen = '', screenEntries, screenOverrides, topics = [], topicsTitle = 'Guide Topics',
  hoverHint = 'Hover any control to see what it does.', touchHint = 'Tap Guide to see help for this screen', empty = null, children,
}: GuideContentProps) {
  const current = useHelpContent();
  let body: ReactNode;
  if (current) {
    body = <Entry entry={current} />;
  } else {
    const override = lookupByPath(screenOverrides, screen);
    const entry = lookupByPath(screenEntries, screen);
    const hint = anyCoarsePointer() ? touchHint : hoverHint;
    if (override !== undefined) body = typeof override === 'function' ? override(entry) : override;
    else if (entry) body = <Entry entry={entry} />;
    else body = empty;
    if ((override !== undefined || entry) && hint) body = <>{body}<p className="fnw-Guide-hint">{hint}</p></>;
  }
  return (
    <div className="fnw-Guide-content" data-guide-content>
      {body}
      {topics.length > 0 && (
        <div className="fnw-Guide-topics">
          <h3 className="fnw-Guide-topicsTitle">{topicsTitle}</h3>
          <div className="fnw-Guide-topicList">
            {topics.map((t) => (
              <details key={t.id} className="fnw-Guide-topic">
                <summary>{t.title}</summary>
                <div>{t.body}</div>
              </details>
            ))}
          </div>
        </div>
      )}
      {children}
    </div>
  );
}

export interface GuidePanelProps extends GuideContentProps {
  title?: string;
}

export function GuidePanel({ title = 'Guide', ...content }: GuidePanelProps) {
  const id = useId();
  return (
    <section className="fnw-GuidePanel" aria-labelledby={id} data-help-exempt>
      <h2 id={id} className="fnw-GuidePanel-title"><CircleHelp size={18} aria-hidden />{title}</h2>
      <GuideContent {...content} />
    </section>
  );
}

export interface GuideSheetProps extends GuideContentProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title?: string;
  zIndex?: number;
  footer?: ReactNode;
}

export function GuideSheet({ open, onOpenChange, title = 'Guide', zIndex, footer, ...content }: GuideSheetProps) {
  const [detent, setDetent] = useState<Detent>('half');
  useEffect(() => {
    if (open) setDetent('half');
  }, [open]);
  return (
    <Sheet
      open={open} onOpenChange={onOpenChange} title={title} zIndex={zIndex} modal detent={detent} onDetentChange={setDetent}
      footerRule="always" keepMounted={false} footer={footer} rootAttributes={{ 'data-guide-sheet': '' }}
    >
      <div data-help-exempt><GuideContent {...content} /></div>
    </Sheet>
  );
}
