// Pages outside the route table and the navigation, added by the build that wants them (the
// test build's entry adds the kit's gallery) before the first render. A release build adds
// none, so their paths fall to the unknown-path rule.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export interface ExtraRoute {
  path: string;
  Page: LazyExoticComponent<ComponentType>;
}

const added: ExtraRoute[] = [];

/** Adds a page at `path`, its code loaded when it is first opened. */
export function addExtraRoute(path: string, load: () => Promise<{ default: ComponentType }>): void {
  added.push({ path, Page: lazy(load) });
}

export function extraRoutes(): readonly ExtraRoute[] {
  return added;
}
