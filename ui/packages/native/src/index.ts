export { detectTransport, isDesktopShell, commandUrl } from './transport';
export type { Transport, TransportKind, KestrineBootstrap } from './transport';
export { invoke, invokeRaw, buildRequest, readReply, currentTransport, overrideTransport, INVOKE_KEY_HEADER } from './invoke';
export type { InvokeArgs, InvokeOptions, NativeRequest } from './invoke';
export { InvokeError, errorValueMessage, errorFromReply } from './errors';
export type { InvokeErrorKind } from './errors';
export { listen, dispatchNativeEvent, installDispatch, resetEvents } from './events';
export type { EventHandler, Unlisten } from './events';
export { app } from './plugins/app';
