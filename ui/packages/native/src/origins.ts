// Where the page reaches the maker's services. A test build may hand the page other
// origins by role at start; every other build uses the production ones.
import { currentTransport } from './invoke';

export type ServiceRole = 'usage' | 'network' | 'download' | 'site' | 'device';

export function serviceOrigin(role: ServiceRole, production: string): string {
  return currentTransport()?.origins?.[role] ?? production;
}
