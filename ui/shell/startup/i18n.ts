// Translations of the window's chrome only (the custom title bar's captions).
import i18next from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';

const resources = {
  en: { translations: { Close: 'Close', Maximize: 'Maximize', Minimize: 'Minimize', 'Restore Down': 'Restore Down' } },
  fr: { translations: { Close: 'Fermer', Maximize: 'Agrandir', Minimize: 'Réduire', 'Restore Down': 'Niveau inf.' } },
};

export function initChromeTranslations(): Promise<unknown> {
  return i18next
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      fallbackLng: 'en',
      ns: ['translations'],
      defaultNS: 'translations',
      keySeparator: false,
      nsSeparator: false,
      interpolation: { escapeValue: false },
    })
    .catch((err) => console.warn('chrome translations not loaded:', err));
}
