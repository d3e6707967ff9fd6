// The page skeleton: header, navigation (tab bar, rail or sidebar by size class), main
// area, inspector and footer. It is the size provider for everything inside it.
import { createContext, memo, useContext, useMemo, useRef, useState, type HTMLAttributes, type ReactNode, type Ref } from 'react';
import { SizeClassContext, type SizeClass } from './sizeClass';
import { collapsible, headerActions, navKind, railList, sidebarGroups, splitDestinations, type Destination, type NavKind, type ShellAction } from './destinations';
import { TabBar } from './TabBar';
import { useSoftKeyboard } from './softKeyboard';
import { useActionLabels } from './useActionLabels';
import { HeaderActions, useActionFocus } from './ShellHeaderActions';
import { AllToolsSheet, ShellNav, renderNav, type NavContent } from './ShellNav';
import { useChromeMeasure, useKeyboardPin } from './shellChrome';
import { useCollapsedSidebar, useNavFocus, useNavHandlers, useRailFlags, useRailSheet, useShellSize, useTabIds } from './shellHooks';
import { cls, type ShellSlot } from './shellSlots';
import './shell.css';
import type { AllToolsMode } from './tabFitting';

export type { ShellSlot } from './shellSlots';
export { NavFootRow } from './ShellNav';
export { labelsFit, LABEL_HYSTERESIS, TITLE_KEEPS } from './useActionLabels';

type DataAttributes = Record<`data-${string}`, unknown>;

export interface AdaptiveShellProps {
  title?: ReactNode;
  titleLines?: 1 | 2;
  actions?: readonly ShellAction[];
  actionsPlacement?: 'end' | 'beforeHeaderEnd';
  labelActions?: boolean;
  headerStart?: ReactNode;
  headerEnd?: ReactNode;
  titleBar?: ReactNode;
  headerProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  destinations?: readonly Destination[];
  sections?: readonly string[];
  pinnedIds?: readonly string[];
  defaultPinnedIds?: readonly string[];
  activeId?: string | null;
  onNavigate?: (id: string) => void;
  onPinnedIdsChange?: (ids: string[]) => void;
  onOpenGuide?: () => void;
  allTools?: AllToolsMode;
  tabPriority?: readonly string[];
  navLabel?: string;
  navProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  mediumNav?: 'rail' | 'sidebar';
  sidebarStorageKey?: string;
  navFooter?: NavContent;
  navAboveFoot?: NavContent;
  onDestinationHover?: (id: string | null) => void;
  /** Ids that may be pinned and the store's slot count, passed to the tab bar. */
  pinnableIds?: readonly string[];
  pinSlots?: number;
  children?: ReactNode;
  mainRef?: Ref<HTMLElement>;
  mainScroll?: 'shell' | 'content';
  mainProps?: HTMLAttributes<HTMLElement> & DataAttributes;
  inspector?: ReactNode;
  footer?: ReactNode;
  sizeClass?: SizeClass;
  classNames?: Partial<Record<ShellSlot, string>>;
}

/** What the shell tells its descendants beyond the size class. */
export interface ShellLayout {
  nav: NavKind;
  inspectorShown: boolean;
  rootRef: { current: HTMLDivElement | null };
}
export const ShellLayoutContext = createContext<ShellLayout | null>(null);
export const useShellLayout = () => useContext(ShellLayoutContext);

function setRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref && typeof ref === 'object') (ref as { current: T | null }).current = value;
}

export const AdaptiveShell = memo(function AdaptiveShell(props: AdaptiveShellProps) {
  const {
    title, titleLines = 1, actions = [], actionsPlacement = 'end', labelActions = false, headerStart, headerEnd, titleBar, headerProps,
    destinations = [], sections = [], pinnedIds = [], defaultPinnedIds = [], activeId = null, onNavigate, onPinnedIdsChange,
    onOpenGuide, allTools = 'always', tabPriority, navLabel = 'Tools', navProps, mediumNav = 'rail', sidebarStorageKey,
    navFooter, navAboveFoot, onDestinationHover, pinnableIds, pinSlots, children, mainRef, mainScroll = 'shell', mainProps,
    inspector, footer, classNames,
  } = props;
  const size = useShellSize(props.sizeClass);
  const { collapsed, toggleCollapsed } = useCollapsedSidebar(sidebarStorageKey);
  const nav = navKind(size, mediumNav, collapsed);
  const compact = size.sizeClass === 'compact';
  const inspectorShown = inspector != null && size.sizeClass === 'expanded' && !size.short;
  const rootRef = useRef<HTMLDivElement | null>(null);
  const mainEl = useRef<HTMLElement | null>(null);
  const footerEl = useRef<HTMLDivElement | null>(null);
  const [tabsEl, setTabsEl] = useState<HTMLDivElement | null>(null);
  const tabIds = useTabIds(nav === 'tabs' ? tabsEl : null);
  const split = useMemo(() => headerActions(actions, compact, tabIds), [actions, compact, tabIds]);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const keyboard = useSoftKeyboard();
  const headerEl = useRef<HTMLElement | null>(null);
  const actionsEl = useRef<HTMLDivElement | null>(null);
  const actionsDrawn = split.shown.length > 0 || split.more.length > 0;
  const labelled = useActionLabels(
    labelActions && !compact && !size.short && split.shown.length > 0, headerEl, titleRef, actionsEl,
    split.shown.map((a) => a.id).join('\n'), `${actionsDrawn}|${actionsPlacement}`,
  );
  const { railSheet, setRailSheet, choose } = useRailSheet(nav, onNavigate);
  const lastDestination = useNavFocus(nav, destinations, rootRef);
  const focusedAction = useActionFocus(rootRef, titleRef, split, labelled);
  useKeyboardPin(rootRef, keyboard);
  useChromeMeasure({ root: rootRef, footer: footerEl, main: mainEl, tabs: tabsEl }, [nav, tabsEl, footer]);
  const navHandlers = useNavHandlers(onDestinationHover, lastDestination);

  const { prominent, plain, foot } = useMemo(() => splitDestinations(destinations), [destinations]);
  const rail = useMemo(() => railList(destinations, pinnedIds, defaultPinnedIds), [destinations, pinnedIds, defaultPinnedIds]);
  const groups = useMemo(() => sidebarGroups(destinations, sections, pinnedIds), [destinations, sections, pinnedIds]);
  const railScroll = useRef<HTMLDivElement | null>(null);
  const railNav = useRef<HTMLElement | null>(null);
  useRailFlags(nav, rail, railNav, railScroll);

  const actionNodes = actionsDrawn && (
    <HeaderActions actionsRef={actionsEl} classNames={classNames} split={split} labelled={labelled} focusedAction={focusedAction} />
  );
  const layout = useMemo<ShellLayout>(() => ({ nav, inspectorShown, rootRef }), [nav, inspectorShown]);
  const raisedTab = nav === 'tabs' && !keyboard && prominent.length > 0;

  return (
    <SizeClassContext.Provider value={size}>
      <ShellLayoutContext.Provider value={layout}>
        <div
          ref={rootRef} className={cls('root', classNames)} data-size-class={size.sizeClass} data-nav={nav}
          data-short={size.short ? 'true' : 'false'} data-raised-tab={raisedTab || undefined} data-keyboard={keyboard || undefined}
        >
          {titleBar != null && <div className={cls('titleBar', classNames)}>{titleBar}</div>}
          <header
            {...headerProps} ref={headerEl} className={cls('header', classNames, headerProps?.className)}
            data-no-actions={split.shown.length + split.more.length === 0 || undefined}
            data-actions-placement={actionsPlacement === 'beforeHeaderEnd' ? 'before-header-end' : undefined}
            data-title-lines={titleLines === 2 && !size.short ? '2' : undefined}
          >
            {headerStart != null && <div className={cls('headerStart', classNames)}>{headerStart}</div>}
            <h1 ref={titleRef} tabIndex={-1} className={cls('title', classNames)}>{title}</h1>
            {actionsPlacement === 'beforeHeaderEnd' && actionNodes}
            {headerEnd != null && <div className={cls('headerEnd', classNames)}>{headerEnd}</div>}
            {actionsPlacement !== 'beforeHeaderEnd' && actionNodes}
          </header>
          <div className={cls('row', classNames)}>
            <ShellNav
              nav={nav} navLabel={navLabel} navProps={navProps} navHandlers={navHandlers} classNames={classNames}
              canCollapse={collapsible(size, mediumNav)} collapsed={collapsed} onToggleCollapsed={toggleCollapsed}
              groups={groups} rail={rail} foot={foot} activeId={activeId} onChoose={choose}
              railSheet={railSheet} onOpenRailSheet={() => setRailSheet(true)} short={size.short}
              navFooter={navFooter} navAboveFoot={navAboveFoot} railNav={railNav} railScroll={railScroll}
            />
            <main
              {...mainProps}
              ref={(el) => { mainEl.current = el; setRef(mainRef, el); }}
              className={cls('main', classNames, mainProps?.className)} data-scroll={mainScroll}
            >
              {children}
            </main>
            {inspectorShown && <aside className={cls('inspector', classNames)}>{inspector}</aside>}
          </div>
          {footer != null && <div ref={footerEl} className={cls('footer', classNames)} data-shell-footer="">{footer}</div>}
          {nav === 'tabs' && (
            <div ref={setTabsEl} className={cls('tabs', classNames)}>
              <TabBar
                destinations={destinations} sections={sections} pinnedIds={pinnedIds} defaultPinnedIds={defaultPinnedIds}
                activeId={activeId} onNavigate={choose} onPinnedIdsChange={onPinnedIdsChange} onOpenGuide={onOpenGuide}
                navLabel={navLabel} allTools={allTools} tabPriority={tabPriority} navProps={{ ...navProps, ...navHandlers }}
                pinnableIds={pinnableIds} pinSlots={pinSlots} sheetFooter={renderNav(navFooter, 'sheet')}
              />
            </div>
          )}
          {nav === 'rail' && rail.showAll && (
            <AllToolsSheet open={railSheet} onOpenChange={setRailSheet} plain={plain} sections={sections} activeId={activeId} onChoose={choose} />
          )}
        </div>
      </ShellLayoutContext.Provider>
    </SizeClassContext.Provider>
  );
});
