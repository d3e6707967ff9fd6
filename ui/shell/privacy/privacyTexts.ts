// Texts of the consent prompt and the Privacy card.
const APP = 'Kestrine';
const DEVICE = 'PO-32';

export const privacyTexts = {
  promptTitle: `Help Me Improve ${APP}`,
  promptWhy: `I'm one person building ${APP}, so I have to pick what to fix first. Usage data shows me which parts of the app people use with their ${DEVICE}, so I fix the right things first. It never includes your name, email, sounds or files.`,
  whatsSentLabel: "What's sent:",
  whatsSent: ' the app version, your system (for example macOS 15), which screens and tools you use and your approximate location (country), worked out from your IP address, which isn\'t stored.',
  neverSentLabel: 'Never sent:',
  neverSent: ' your sounds, samples, files or recordings.',
  crashBox: 'Also send crash reports',
  crashBoxDescription: `If something goes wrong, ${APP} sends the error message and crash details so I can fix it. File paths and file names are removed first.`,
  answerGroup: 'Your Answer',
  noThanks: 'No Thanks',
  share: 'Share Usage Data',
  changeLater: 'You can change either any time in Settings.',
  whatsCollected: "What's Collected",
  close: 'Close',
  saveFailedTitle: "Couldn't save this setting",
  saveFailedPrompt: 'Your choice applies until you close the app. You can set it again in Settings.',
  legend: 'Analytics',
  usageSwitch: 'Share Usage Data',
  usageDescription: 'Which screens and tools you use and your country, with no sounds or files. It helps me decide what to fix first.',
  crashSwitch: 'Send Crash Reports',
  crashDescription: `Error messages and crash details when something goes wrong. ${APP} removes file paths and file names first.`,
  loading: 'Loading your saved choice…',
  loadFailed: "Your saved choice couldn't be read. Changing a setting here saves it again.",
  saveFailedCard: "Couldn't save this setting. It applies until you close the app. Please try again.",
};
