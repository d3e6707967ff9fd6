// What the welcome and acknowledgement dialog says, for an application name.
export function welcomeTexts(appName: string) {
  return {
    title: `Welcome to ${appName}`,
    thanks: `Thank you for installing ${appName}. Before you get started, please review my legal terms.`,
    unofficial: "Kestrine is unofficial software. It isn't affiliated with or endorsed by Teenage Engineering AB.",
    terms: 'Terms of Service',
    privacy: 'Privacy Policy',
    agree: 'I have read and agree to the Terms of Service and Privacy Policy',
    beforeYouStart: 'Before You Start',
    backup: "Sending to your Pocket Operator can replace the sounds and patterns on it, so back it up first. Kestrine can take the backup from a PO-32 for you. I can't be held responsible for lost sounds or patterns.",
    backupLink: 'How to Back Up a PO-32',
    understand: "I understand this is unofficial software, and I'll back up my Pocket Operator first.",
    actions: 'Acknowledgement',
    continue: 'Continue',
    continueName: `Continue with ${appName}`,
    reason: 'Tick both boxes to continue.',
  };
}
