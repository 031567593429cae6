// The model catalog of this machine and the downloads behind it.
import { request } from "../api";

export type DownloadStatus = "idle" | "downloading" | "paused" | "completed" | "error";

export interface CatalogItem {
  id: string;
  name: string;
  category: string;
  categoryLabel: string;
  description: string;
  provider: string;
  sizeLabel: string;
  recommended: boolean;
  hardwareRecommended: boolean;
  installed: boolean;
  status: DownloadStatus;
  downloadedBytes: number;
  totalBytes: number;
  speedBps: number;
  percent: number;
  currentFile: string;
  error: string;
  localPath: string;
  resumable: boolean;
}

export interface HardwareProfile {
  cpuBrand: string;
  cpuCores: number;
  memoryGb: number;
  gpuSummary: string;
  tier: string;
  tierLabel: string;
  recommendedModelId: string;
  recommendedModelName: string;
  recommendedModelSize: string;
  secondaryModelId: string;
  reason: string;
}

export interface Catalog {
  hardware: HardwareProfile;
  models: CatalogItem[];
  modelsDir: string;
}

function withPort(path: string, port: number | null): string {
  return port === null ? path : `${path}?${new URLSearchParams({ port: String(port) })}`;
}

export function fetchCatalog(port: number | null): Promise<Catalog> {
  return request<Catalog>("GET", withPort("/api/models/catalog", port));
}

export function downloadModel(id: string, port: number | null): Promise<unknown> {
  return request("POST", "/api/models/download", port === null ? { id } : { id, port });
}

export function pauseModel(id: string): Promise<unknown> {
  return request("POST", "/api/models/pause", { id });
}

export function deleteModel(id: string, port: number | null): Promise<unknown> {
  return request("POST", "/api/models/delete", port === null ? { id } : { id, port });
}

export type RowAction = "download" | "pause" | "resume" | "delete";

// What a row offers follows from its state: a running download can only be paused, a partly
// fetched one resumed, and anything on disk (or in Ollama) removed. The bundled voice is part
// of the app and is neither fetched nor removed here.
export function rowActions(item: CatalogItem): RowAction[] {
  if (item.provider === "bundled") return [];
  if (item.status === "downloading") return ["pause", "delete"];
  const actions: RowAction[] = [];
  if (item.status === "paused" || (item.resumable && item.status !== "completed")) actions.push("resume");
  else if (!item.installed && item.status !== "completed") actions.push("download");
  if (item.installed || item.status !== "idle" || item.resumable) actions.push("delete");
  return actions;
}

export function anyDownloading(catalog: Catalog | null): boolean {
  return catalog?.models.some((item) => item.status === "downloading") ?? false;
}
