// Recorded speech is sent as a plain 16-bit mono WAV: every engine can read it, and its size is
// predictable (32 KB per second at 16 kHz).
export const WAV_RATE = 16_000;

export function downsample(samples: Float32Array, fromRate: number, toRate = WAV_RATE): Float32Array {
  if (fromRate === toRate || samples.length === 0) return samples;
  const ratio = fromRate / toRate;
  const length = Math.floor(samples.length / ratio);
  const out = new Float32Array(length);
  for (let at = 0; at < length; at += 1) {
    // Each output sample is the mean of the input samples it stands for, which keeps aliasing
    // of speech frequencies low enough without a filter.
    const start = Math.floor(at * ratio);
    const end = Math.min(samples.length, Math.max(start + 1, Math.floor((at + 1) * ratio)));
    let sum = 0;
    for (let index = start; index < end; index += 1) sum += samples[index];
    out[at] = sum / (end - start);
  }
  return out;
}

export function encodeWav(samples: Float32Array, rate = WAV_RATE): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const text = (offset: number, value: string) => {
    for (let at = 0; at < value.length; at += 1) view.setUint8(offset + at, value.charCodeAt(at));
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, samples.length * 2, true);
  for (let at = 0; at < samples.length; at += 1) {
    const clamped = Math.max(-1, Math.min(1, samples[at]));
    view.setInt16(44 + at * 2, clamped < 0 ? clamped * 0x8000 : clamped * 0x7fff, true);
  }
  return bytes;
}

export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let at = 0; at < bytes.length; at += chunk) binary += String.fromCharCode(...bytes.subarray(at, at + chunk));
  return btoa(binary);
}

// The level the group sees: the loudness of a block, scaled so that normal speech fills most of
// the bar.
export function levelOf(block: Float32Array): number {
  if (block.length === 0) return 0;
  let sum = 0;
  for (const sample of block) sum += sample * sample;
  return Math.min(1, Math.sqrt(sum / block.length) * 8);
}
