// The local engines beside the server: the language model (Ollama), the image engine and the
// voice engine. The page shows their answers as the server gives them; nothing is guessed.
import { useCallback, useEffect, useState } from "react";
import { request } from "../api";
import { readStored, store } from "../storage";

export interface OllamaModel {
  name: string;
  size: number;
  digest: string;
  modified_at: string;
}

export interface LlmStatus {
  ok: boolean;
  port: number;
  activeModel: string;
  message: string;
  models: OllamaModel[];
}

export interface ImageStatus {
  ok: boolean;
  port: number;
  model: string;
  device: string;
  message: string;
}

export interface VoiceStatus {
  ok: boolean;
  port: number;
  duplex: boolean;
  kokoroReady: boolean;
  mode: string;
  model: string;
  message: string;
}

export type EngineKind = "llm" | "image" | "voice";

const STATUS_PATH: Record<EngineKind, string> = { llm: "/api/engine/status", image: "/api/image/status", voice: "/api/voice/status" };
const START_PATH: Record<EngineKind, string> = { llm: "/api/engine/start", image: "/api/image/start", voice: "/api/voice/start" };

export function engineStatus<T>(kind: EngineKind, port: number | null, model = ""): Promise<T> {
  const query = new URLSearchParams();
  if (port !== null) query.set("port", String(port));
  if (kind === "llm" && model !== "") query.set("model", model);
  const text = query.toString();
  return request<T>("GET", text === "" ? STATUS_PATH[kind] : `${STATUS_PATH[kind]}?${text}`);
}

export function startEngine<T>(kind: EngineKind, port: number | null): Promise<T> {
  return request<T>("POST", START_PATH[kind], port === null ? {} : { port });
}

// The ports of the two sidecar engines are a setting of this machine, not of a workshop; the
// page keeps them so that every request to an engine goes to the same place.
export const DEFAULT_IMAGE_PORT = 8090;
export const DEFAULT_VOICE_PORT = 8088;
const PORT_KEYS = { image: "velk-image-port", voice: "velk-voice-port" } as const;

export function validPort(text: string): number | null {
  if (!/^\d{1,5}$/.test(text.trim())) return null;
  const port = Number(text.trim());
  return port <= 65535 ? port : null;
}

export function storedPort(kind: "image" | "voice"): number {
  return validPort(readStored(PORT_KEYS[kind]) ?? "") ?? (kind === "image" ? DEFAULT_IMAGE_PORT : DEFAULT_VOICE_PORT);
}

export function storePort(kind: "image" | "voice", port: number): void {
  store(PORT_KEYS[kind], String(port));
}

const PORTS_CHANGED = "velk-engine-ports";

export function useEnginePort(kind: "image" | "voice"): [number, (port: number) => void] {
  const [port, setPort] = useState(() => storedPort(kind));
  useEffect(() => {
    const changed = () => setPort(storedPort(kind));
    window.addEventListener(PORTS_CHANGED, changed);
    return () => window.removeEventListener(PORTS_CHANGED, changed);
  }, [kind]);
  const update = useCallback(
    (next: number) => {
      storePort(kind, next);
      window.dispatchEvent(new Event(PORTS_CHANGED));
    },
    [kind],
  );
  return [port, update];
}
