// Where the team is, written in the address's hash: #/w/<id> is a workshop's overview,
// #/w/<id>/step/3 its third step, #/w/<id>/report the report, and a trailing /workshops opens
// the workshop list over the place. A reload and Back/Forward read it from there.
import { REPORT_STEP } from "./steps";

export type View = { kind: "overview" } | { kind: "step"; index: number };

export interface Place {
  id: string;
  view: View;
  panel: boolean;
}

export function placeHash(place: Place): string {
  const parts = ["#", "w", encodeURIComponent(place.id)];
  if (place.view.kind === "step") {
    if (place.view.index === REPORT_STEP) parts.push("report");
    else parts.push("step", String(place.view.index + 1));
  }
  if (place.panel) parts.push("workshops");
  return parts.join("/");
}

export function readPlace(hash: string): Place | null {
  const parts = hash.replace(/^#\/?/, "").split("/").filter((part) => part !== "");
  if (parts[0] !== "w" || !parts[1]) return null;
  let id: string;
  try {
    id = decodeURIComponent(parts[1]);
  } catch {
    return null;
  }
  const rest = parts.slice(2);
  const panel = rest[rest.length - 1] === "workshops";
  if (panel) rest.pop();
  let view: View = { kind: "overview" };
  if (rest[0] === "report" && rest.length === 1) view = { kind: "step", index: REPORT_STEP };
  else if (rest[0] === "step" && rest.length === 2 && /^[1-6]$/.test(rest[1])) view = { kind: "step", index: Number(rest[1]) - 1 };
  return { id, view, panel };
}
