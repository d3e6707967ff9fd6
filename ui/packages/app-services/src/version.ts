/** The application's version; the shell reports the same and both must agree. */
export const APP_VERSION = '1.4.2';
export const APP_NAME = 'Kestrine';
