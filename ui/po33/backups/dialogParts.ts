// What one state of the capture dialog puts in it: its body, its buttons and its headings.
import type { ReactNode } from 'react';
import type { CaptureAction } from '@kestrine/capture';

export interface DialogParts {
  children?: ReactNode;
  actions: CaptureAction[];
  eyebrow?: string;
  lcd?: string;
  error?: { title?: string; text: string } | null;
}
