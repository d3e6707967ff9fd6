// The writer of every 16-bit mono WAV file the application saves.

/** RIFF/WAVE bytes of 16-bit PCM mono; samples are clamped to -1..1 and truncated toward zero. */
export function writeMonoWav16(samples: ArrayLike<number>, sampleRate: number): Uint8Array {
  const n = samples.length;
  const bytes = new Uint8Array(44 + 2 * n);
  const view = new DataView(bytes.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, 2 * n, true);
  // Written through an Int16Array on little-endian hosts: one store per sample.
  const pcm = new Int16Array(bytes.buffer, 44, n);
  const le = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  for (let i = 0; i < n; i++) {
    let x = samples[i];
    x = x > 1 ? 1 : x < -1 ? -1 : x;
    // `| 0` truncates toward zero; NaN fails both comparisons above and stores 0.
    const v = x < 0 ? (x * 32768) | 0 : (x * 32767) | 0;
    if (le) pcm[i] = v;
    else view.setInt16(44 + 2 * i, v, true);
  }
  return bytes;
}

export function monoWavBlob(samples: ArrayLike<number>, sampleRate: number): Blob {
  return new Blob([writeMonoWav16(samples, sampleRate) as BlobPart], { type: 'audio/wav' });
}
