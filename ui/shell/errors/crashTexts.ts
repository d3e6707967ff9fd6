export const crashTexts = {
  heading: 'This Screen Stopped Working',
  body: "Your kits, patterns and Library save as you work, so reloading keeps them. A recording you hadn't saved yet may be lost.",
  reload: 'Reload',
  reportGroup: 'Report the problem',
  reportProblem: 'Report Problem',
  copyDetails: 'Copy Details',
  copied: 'Copied',
  copyFailed: "Couldn't copy. Open Error Details and select the text instead.",
  errorDetails: 'Error Details',
  linkFailedTitle: "Couldn't Open Link",
  linkFailedMessage: "I couldn't open your email app.",
};
