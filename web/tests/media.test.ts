// The small pure pieces behind speech, recordings, downloads and the model list, where a slip
// would pass unnoticed in the browser: a WAV header a voice engine cannot read, a shell event
// typed into the message box, a download saved under the wrong name, a button that pauses
// nothing.
import { describe, expect, test } from "vitest";
import { downsample, encodeWav, levelOf, toBase64 } from "../src/audio/wav";
import { readSpeechEvent } from "../src/speech/speechInput";
import { downloadName } from "../src/pdf";
import { type CatalogItem, rowActions } from "../src/engines/models";
import { formatBytes, formatSpeed } from "../src/engines/format";

describe("recorded speech as WAV", () => {
  test("the header describes 16-bit mono PCM at the given rate and the samples are clamped", () => {
    const wav = encodeWav(new Float32Array([0, 1, -1, 2, -2, 0.5]), 16000);
    const view = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.subarray(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(view.getUint32(4, true)).toBe(wav.length - 8);
    expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true), view.getUint16(34, true)]).toEqual([1, 1, 16000, 32000, 16]);
    expect(view.getUint32(40, true)).toBe(12);
    const samples = Array.from({ length: 6 }, (_, at) => view.getInt16(44 + at * 2, true));
    expect(samples).toEqual([0, 32767, -32768, 32767, -32768, 16383]);
  });

  test("downsampling keeps the duration and averages what it merges", () => {
    const second = new Float32Array(48000).fill(0.25);
    const out = downsample(second, 48000, 16000);
    expect(out.length).toBe(16000);
    expect(out.every((sample) => Math.abs(sample - 0.25) < 1e-6)).toBe(true);
    expect(downsample(new Float32Array([0.1, 0.2]), 16000, 16000)).toEqual(new Float32Array([0.1, 0.2]));
  });

  test("levels run from silence to a full bar and never beyond", () => {
    expect(levelOf(new Float32Array(0))).toBe(0);
    expect(levelOf(new Float32Array(1024))).toBe(0);
    expect(levelOf(new Float32Array(1024).fill(0.05))).toBeCloseTo(0.4, 5);
    expect(levelOf(new Float32Array(1024).fill(0.9))).toBe(1);
  });

  test("base64 of a long recording matches Node's own encoding", () => {
    const bytes = encodeWav(new Float32Array(70_000).map((_, at) => Math.sin(at / 7)));
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("events from the desktop shell", () => {
  test.each([
    [{ type: "started" }, { type: "started" }],
    [{ type: "stopped", extra: 1 }, { type: "stopped" }],
    [{ type: "interim", text: "我们" }, { type: "interim", text: "我们" }],
    [{ type: "final", text: "我们想" }, { type: "final", text: "我们想" }],
    [{ type: "level", level: 0.3 }, { type: "level", level: 0.3 }],
    [{ type: "level", level: 7 }, { type: "level", level: 1 }],
    [{ type: "level", level: -1 }, { type: "level", level: 0 }],
    [{ type: "error", message: "麦克风不可用" }, { type: "error", message: "麦克风不可用" }],
    [{ type: "final" }, null],
    [{ type: "final", text: 3 }, null],
    [{ type: "level", level: "0.5" }, null],
    [{ type: "level", level: Number.NaN }, null],
    [{ type: "error" }, null],
    [{ type: "partial", text: "x" }, null],
    ["final", null],
    [null, null],
  ])("%j reads as %j", (raw, expected) => {
    expect(readSpeechEvent(raw)).toEqual(expected);
  });
});

describe("the name a PDF download is saved under", () => {
  test.each([
    ["attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''%E5%8D%A1%E7%89%87%201%2Epdf", "卡片 1.pdf"],
    ["attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''3-1%20%E7%94%A8%E6%88%B7%E7%94%BB%E5%83%8F%E5%8D%A1%2Epdf", "3-1 用户画像卡.pdf"],
    ["attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''%E5%8D%A1%ZZ", "velk-export.pdf"],
    ["attachment; filename=\"report.pdf\"", "report.pdf"],
    [null, "velk-export.pdf"],
  ])("%s gives %s", (disposition, name) => {
    expect(downloadName(disposition)).toBe(name);
  });
});

function row(overrides: Partial<CatalogItem>): CatalogItem {
  return {
    id: "m",
    name: "m",
    category: "llm",
    categoryLabel: "",
    description: "",
    provider: "ollama",
    sizeLabel: "",
    recommended: false,
    hardwareRecommended: false,
    installed: false,
    status: "idle",
    downloadedBytes: 0,
    totalBytes: 1,
    speedBps: 0,
    percent: 0,
    currentFile: "",
    error: "",
    localPath: "",
    resumable: false,
    ...overrides,
  };
}

describe("what a model row offers", () => {
  test.each([
    ["nothing fetched yet", {}, ["download"]],
    ["a download running", { status: "downloading" }, ["pause", "delete"]],
    ["a running pull of a model Ollama already lists", { status: "downloading", installed: true }, ["pause", "delete"]],
    ["paused", { status: "paused", resumable: true }, ["resume", "delete"]],
    ["a hub model with partial files after a failure", { provider: "hf-repo", status: "error", resumable: true }, ["resume", "delete"]],
    ["an Ollama pull that failed", { status: "error" }, ["download", "delete"]],
    ["installed", { status: "completed", installed: true }, ["delete"]],
    ["the built-in voice", { provider: "bundled", status: "completed", installed: true }, []],
    ["the built-in voice when missing", { provider: "bundled" }, []],
  ] as [string, Partial<CatalogItem>, string[]][])("%s", (_, overrides, actions) => {
    expect(rowActions(row(overrides))).toEqual(actions);
  });
});

describe("sizes and speeds", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "2 KB"],
    [1033895936, "986.0 MB"],
    [2899102925, "2.7 GB"],
  ])("%i bytes read as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  test("no speed is shown while nothing moves", () => {
    expect(formatSpeed(0)).toBe("");
    expect(formatSpeed(5 * 1024 ** 2)).toBe("5.0 MB/s");
  });
});
