// The origins of the maker's services. Test builds of the shell may hand the page others
// (a stand-in server per role) through the bootstrap; production builds never do.

export type ServiceRole = 'network' | 'download' | 'site' | 'usage' | 'device';

export const PRODUCTION_ORIGINS: Readonly<Record<ServiceRole, string>> = {
  network: 'https://api.fenwright.com',
  download: 'https://download.fenwright.com',
  site: 'https://fenwright.com',
  usage: 'https://eu.i.posthog.com',
  device: 'https://teenage.engineering',
};

function bootstrapOrigins(scope: unknown): Record<string, unknown> | null {
  const boot = (scope as { __KESTRINE__?: { origins?: unknown } } | null)?.__KESTRINE__;
  const origins = boot && typeof boot === 'object' ? boot.origins : null;
  return origins && typeof origins === 'object' ? (origins as Record<string, unknown>) : null;
}

/** The origin serving `role`: the shell's replacement when it gives one, else production. */
export function serviceOrigin(role: ServiceRole, scope: unknown = globalThis): string {
  const given = bootstrapOrigins(scope)?.[role];
  return typeof given === 'string' && given.length > 0 ? given : PRODUCTION_ORIGINS[role];
}

/** The host name shown to users for the network service ("Published to <host> ..."). */
export function networkDomain(scope: unknown = globalThis): string {
  try {
    return new URL(serviceOrigin('network', scope)).host;
  } catch {
    return new URL(PRODUCTION_ORIGINS.network).host;
  }
}
