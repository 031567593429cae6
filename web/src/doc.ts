// The workshop document is plain JSON that the server owns. The page reads it through these
// tolerant helpers: a missing key or a value of another type simply counts as absent.

export type Obj = Record<string, unknown>;

export interface WorkshopSummary {
  id: string;
  title?: string;
  teamName?: string;
  updatedAt?: string;
  [key: string]: unknown;
}

export interface WorkshopDoc extends Obj {
  id: string;
}

export interface StepNote {
  value: string;
  reply: string;
  aiPowered: boolean;
  timestamp: string;
}

export interface BoardPhoto {
  id: string;
  dataUrl: string;
  name: string;
  caption: string;
  uploadedAt: string;
}

export function isObj(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function arrayOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function textsOf(value: unknown): string[] {
  return arrayOf(value).filter((item): item is string => typeof item === "string");
}

export function filled(value: unknown): boolean {
  return typeof value === "string" && value.trim() !== "";
}

export function stepOf(doc: WorkshopDoc | null, index: number): Obj {
  if (!doc) return {};
  const step = arrayOf(doc.steps)[index];
  return isObj(step) ? step : {};
}

export function fieldsOf(step: Obj): Obj {
  return isObj(step.fields) ? step.fields : {};
}

export function fieldText(step: Obj, name: string): string {
  return textOf(fieldsOf(step)[name]);
}

export function notesOf(step: Obj): StepNote[] {
  return arrayOf(step.notes)
    .filter(isObj)
    .map((note) => ({
      value: textOf(note.value),
      reply: textOf(note.reply),
      aiPowered: note.aiPowered === true,
      timestamp: textOf(note.timestamp),
    }));
}

export function photosOf(step: Obj): BoardPhoto[] {
  return arrayOf(step.boardPhotos)
    .filter(isObj)
    .map((photo) => ({
      id: textOf(photo.id),
      dataUrl: textOf(photo.dataUrl),
      name: textOf(photo.name),
      caption: textOf(photo.caption),
      uploadedAt: textOf(photo.uploadedAt),
    }));
}

export function savedCard(doc: WorkshopDoc | null, slot: number): string | null {
  if (!doc || !isObj(doc.artifacts)) return null;
  const html = arrayOf(doc.artifacts.saved)[slot];
  return typeof html === "string" ? html : null;
}

export function reportOf(doc: WorkshopDoc | null): Obj {
  return doc && isObj(doc.report) ? doc.report : {};
}

export function engineOf(doc: WorkshopDoc | null): { model: string; port: number | null } {
  const engine = doc && isObj(doc.engine) ? doc.engine : {};
  const port = typeof engine.port === "number" && Number.isInteger(engine.port) ? engine.port : null;
  return { model: textOf(engine.model), port };
}
