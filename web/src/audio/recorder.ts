// Records the microphone into memory and reports its level while it runs.
import { messageOf } from "../api";
import { downsample, encodeWav, levelOf, toBase64 } from "./wav";

export interface Recording {
  stop: () => Promise<string>;
  cancel: () => void;
}

export const NO_MICROPHONE = "无法使用麦克风：";

export async function startRecording(onLevel: (level: number) => void): Promise<Recording> {
  if (!navigator.mediaDevices?.getUserMedia) throw new Error(`${NO_MICROPHONE}浏览器不提供麦克风录音。`);
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true } });
  } catch (failure) {
    throw new Error(`${NO_MICROPHONE}${messageOf(failure)}`);
  }
  const context = new AudioContext();
  const input = context.createMediaStreamSource(stream);
  // The deprecated processor node is the one way every browser hands out raw samples without a
  // separate worklet file; a silent gain keeps the microphone out of the loudspeakers.
  const processor = context.createScriptProcessor(4096, 1, 1);
  const silent = context.createGain();
  silent.gain.value = 0;
  const blocks: Float32Array[] = [];
  processor.onaudioprocess = (event) => {
    const block = new Float32Array(event.inputBuffer.getChannelData(0));
    blocks.push(block);
    onLevel(levelOf(block));
  };
  input.connect(processor);
  processor.connect(silent);
  silent.connect(context.destination);

  const release = () => {
    processor.onaudioprocess = null;
    input.disconnect();
    processor.disconnect();
    silent.disconnect();
    stream.getTracks().forEach((track) => track.stop());
    void context.close();
    onLevel(0);
  };

  return {
    stop: async () => {
      const rate = context.sampleRate;
      release();
      const total = blocks.reduce((sum, block) => sum + block.length, 0);
      const samples = new Float32Array(total);
      let at = 0;
      for (const block of blocks) {
        samples.set(block, at);
        at += block.length;
      }
      return toBase64(encodeWav(downsample(samples, rate)));
    },
    cancel: release,
  };
}
