export { ConsentPrompt, ConsentPromptHost, consentPromptMayOpen } from './ConsentPrompt';
export { PrivacyCard } from './PrivacyCard';
export { privacyTexts } from './privacyTexts';
