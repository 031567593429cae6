import { Step0Topic } from "./Step0Topic";
import { Step1Empathy } from "./Step1Empathy";
import { Step2Define } from "./Step2Define";
import { Step3Ideate } from "./Step3Ideate";
import { Step4Prototype } from "./Step4Prototype";
import { Step5Test } from "./Step5Test";

const CONTROLS = [Step0Topic, Step1Empathy, Step2Define, Step3Ideate, Step4Prototype, Step5Test];

export function StepControls({ index }: { index: number }) {
  const Controls = CONTROLS[index];
  return Controls ? <Controls /> : null;
}
