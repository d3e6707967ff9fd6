// Writing the preset files: every file new, the whole set numbered " (k)" together so a
// later export never lands over an earlier one.
import { fs, isDesktopShell, path } from '@kestrine/native';
import {
  describeFailure, desktopExportTarget, failureTexts, requestReviewAfterSuccess, saveFile, savedReceipt, statusToast, writtenName, isExistsError,
} from '@kestrine/app-services';
import { exportNotice, mtdrumFileName, mtdrumText, numberedPresetName, type ExportFile } from './exportText';
import type { Params } from '../client';

export const MAX_PRESET_ROUNDS = 99;

export interface PresetSaveResult {
  count: number;
  folder: string | null;
  numbered: string | null;
}

export interface PresetFiles {
  isDesktop(): boolean;
  targetFolder(): Promise<string | 'cancelled'>;
  writeNew(path: string, bytes: Uint8Array): Promise<void>;
  remove(path: string): Promise<void>;
  join(folder: string, name: string): string;
  download(blob: Blob, name: string): Promise<unknown>;
}

export const shellPresetFiles: PresetFiles = {
  isDesktop: () => isDesktopShell(),
  async targetFolder() {
    const target = await desktopExportTarget();
    if (target === 'cancelled') return 'cancelled';
    return target.dir ?? (await path.downloadDir());
  },
  writeNew: async (p, bytes) => {
    await fs.writeFile(p, bytes, { createNew: true });
  },
  remove: async (p) => {
    await fs.remove(p);
  },
  join: (folder, name) => path.join(folder, name),
  download: (blob, name) => saveFile(blob, name, false),
};

const encode = (text: string) => new TextEncoder().encode(text);

export async function saveMicrotonicFiles(files: readonly ExportFile[], io: PresetFiles = shellPresetFiles): Promise<PresetSaveResult | 'cancelled'> {
  if (!io.isDesktop()) {
    for (const file of files) await io.download(new Blob([file.text], { type: 'text/plain' }), file.name);
    requestReviewAfterSuccess();
    return { count: files.length, folder: null, numbered: null };
  }
  const target = await io.targetFolder();
  if (target === 'cancelled') return 'cancelled';
  const folder = target.replace(/[/\\]+$/, '') || target;
  for (let k = 1; k <= MAX_PRESET_ROUNDS; k++) {
    const written: string[] = [];
    let taken = false;
    for (const file of files) {
      const full = io.join(folder, numberedPresetName(file.name, k));
      try {
        await io.writeNew(full, encode(file.text));
        written.push(full);
      } catch (error) {
        for (const p of written) await io.remove(p).catch(() => {});
        if (isExistsError(error)) {
          taken = true;
          break;
        }
        await io.remove(full).catch(() => {});
        throw error;
      }
    }
    if (taken) continue;
    requestReviewAfterSuccess();
    return { count: files.length, folder, numbered: k > 1 ? `(${k})` : null };
  }
  throw new Error(`Downloads already holds ${MAX_PRESET_ROUNDS} copies of these presets`);
}

/** "Export" in the export dialog: saves and shows the notice; answers the failure text for the dialog. */
export async function exportForMicrotonic(files: readonly ExportFile[], io?: PresetFiles): Promise<string | null> {
  try {
    const result = await saveMicrotonicFiles(files, io);
    if (result !== 'cancelled') statusToast('microtonic-export', exportNotice(result), 'done', 10_000);
    return null;
  } catch (error) {
    const text = describeFailure('Export for Microtonic', error, failureTexts.exportMicrotonic);
    statusToast('microtonic-export', text, 'failed');
    return text;
  }
}

/** "Export Sound": the A end as "{name}.mtdrum". */
export async function exportSound(left: Params, name: string | undefined, soundNumber: number): Promise<void> {
  const fileName = mtdrumFileName(name, soundNumber);
  try {
    const written = await saveFile(new Blob([mtdrumText(left)], { type: 'text/plain' }), fileName);
    if (written === 'cancelled') return;
    statusToast('microtonic-export', savedReceipt(written, writtenName(written, fileName)), 'done', 10_000);
  } catch (error) {
    statusToast('microtonic-export', describeFailure('Export .mtdrum', error, failureTexts.exportMicrotonic), 'failed');
  }
}
