// Reads the server's answers off the page's thread (see answers.ts for why and how).
import { type Ask, LongTextSender, type Told, fetchAnswer, messageOf } from "./answers";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Ask>) => void) | null;
  postMessage: (message: Told) => void;
};

const longTexts = new LongTextSender();
const tell = (message: Told) => scope.postMessage(message);

scope.onmessage = (event) => {
  const ask = event.data;
  fetchAnswer(ask, tell, (value) => longTexts.lift(value)).catch((fault: unknown) => {
    tell({ kind: "unreadable", id: ask.id, text: messageOf(fault) });
  });
};
tell({ kind: "ready" });
