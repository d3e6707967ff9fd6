// What the device list, the picker and "My Pocket Operators" say.
import type { DeviceFamily } from '@kestrine/app-services';

export interface FamilyText {
  name: string;
  tile: string;
  smallTile?: boolean;
  description: string;
}

export const FAMILY_TEXTS: Record<DeviceFamily, FamilyText> = {
  po32: { name: 'PO-32 Tonic', tile: '32', description: 'Design drum sounds and patterns, then send them to it as audio.' },
  po33: { name: 'PO-33 K.O!', tile: '33', description: 'Back up its memory and prepare samples to record into it.' },
  po35: { name: 'PO-35 Speak', tile: '35', description: 'Works with its drum sound (sound 16) only.' },
  other: {
    name: 'Another Pocket Operator', tile: 'PO', smallTile: true,
    description: 'PO-12 Rhythm, PO-28 Robot and the rest. Opens the PO-32 Studio to try.',
  },
};

export const deviceTexts = {
  betaBadge: 'Beta',
  po33Note: 'Beta Tester Mode is on, so the app shows the PO-33 tools.',
  po35Note: "Kestrine can't edit the PO-35's sounds or back it up. Its sound 16 is a PO-32 Tonic drum, so you can design a drum here and send it to that sound.",
  otherNote: "Kestrine can't send sounds to other Pocket Operators. It works with the PO‑32 Tonic.",
  otherNoteWithPo33: "Kestrine can't send sounds to other Pocket Operators. It works with the PO‑32 Tonic, and with the PO‑33 K.O! in beta.",
  otherNoteLookAround: "You're welcome to look around: the PO‑32 Studio plays in the app without a device.",
  pickerTitle: 'Which Pocket Operators Do You Have?',
  pickerLede: "Pick each one you own and I'll open the app on the right tools.",
  pickerSkip: 'Skip for Now',
  pickerFootBefore: 'Change this any time in ',
  pickerFootBold: 'Settings, Devices',
  pickerContinue: 'Continue',
  myDevicesCard: 'My Devices',
  myCaption: 'The app shows the tools for the ones you pick.',
  myCaptionPo33: ' Pick the PO-32 and the PO-33 to switch between them from the header.',
} as const;
