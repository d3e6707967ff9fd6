export { PRODUCTION_ORIGINS, serviceOrigin, networkDomain } from './origins';
export type { ServiceRole } from './origins';
export { base64url, challengeFor, createPkce, cryptoRandom } from './pkce';
export type { PkceParams, RandomBytes } from './pkce';
export { connectionTokenRule, parseConnectionCode, parseDeepLink } from './links';
export type { DeepLink } from './links';
export { FenwrightError, errorFromResponse } from './errors';
export { createNetworkClient } from './client';
export type { BrowseFilters, FetchLike, NetworkClient, NetworkConfig, NetworkItem, PublishUpload, Taxonomy } from './client';
export { tokenStore } from './tokenStore';
export type { AppToken, CredentialBackend, TokenStore } from './tokenStore';
export {
  signInFlow, signInPageUrl, isDueForRefresh, authTexts, DEFAULT_SCOPES, PENDING_TTL_MS, REFRESH_WINDOW_MS,
} from './signInFlow';
export type { AuthState, AuthStatus, SignInFlow, SignInFlowOptions } from './signInFlow';
export { useNetworkAuth, useDeepLinks, registerDeepLinks } from './hooks';
export type { DeepLinkOptions, LinkHandler, NetworkAuthOptions, NetworkEvent } from './hooks';
export { networkSession, serviceFetch } from './session';
