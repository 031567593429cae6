import { Step01Topic } from "./Step01Topic";
import { Step02Empathy } from "./Step02Empathy";
import { Step03Define } from "./Step03Define";
import { Step04Ideate } from "./Step04Ideate";
import { Step05Prototype } from "./Step05Prototype";
import { Step06Test } from "./Step06Test";

const CONTROLS = [Step01Topic, Step02Empathy, Step03Define, Step04Ideate, Step05Prototype, Step06Test];

export function StepControls({ index }: { index: number }) {
  const Controls = CONTROLS[index];
  return Controls ? <Controls /> : null;
}
