import { useEffect, useRef, useState } from "react";
import { messageOf, request } from "../api";
import type { WorkshopDoc } from "../doc";
import { type Recording, startRecording } from "../audio/recorder";
import { type VoiceStatus, useEnginePort } from "../engines/api";
import { useEngineStatus } from "../engines/useEngineStatus";
import { useSpokenReplies } from "../speech/spokenReplies";
import { noteVoiceWorked } from "../speech/speechInput";
import { useWorkshop, workshopPath } from "../workshop";
import { ActionButton } from "./ActionButton";
import { LevelMeter } from "./LevelMeter";

const HEADING = "全双工语音对话";
const RECORD = "开始录音";
const SEND = "结束并发送";
const CANCEL = "取消";
const SENDING = "语音引导师正在回应…";
const HEARD = "听到：";
const LEVEL = "录音音量";
const HINT = "按下开始录音，小组说完后点「结束并发送」，引导师会用语音回答。";

interface DuplexReply {
  transcript: string;
  reply: string;
  replyAudioBase64: string;
  mimeType: string;
  model: string;
  workshop: WorkshopDoc;
}

// Shown only while the voice engine answers: the group talks at the table, the engine hears
// the recording and answers aloud, and the exchange lands in the step's notes.
export function VoiceExchange({ index }: { index: number }) {
  const { doc, run, adopt, setError } = useWorkshop();
  const { playAudio, speak, stop } = useSpokenReplies();
  const [port] = useEnginePort("voice");
  const { status } = useEngineStatus<VoiceStatus>("voice", port);
  const [recording, setRecording] = useState<Recording | null>(null);
  const [level, setLevel] = useState(0);
  const [heard, setHeard] = useState<string | null>(null);
  const live = useRef<Recording | null>(null);

  useEffect(() => {
    live.current = recording;
  }, [recording]);
  useEffect(() => () => live.current?.cancel(), []);

  if (!doc || status?.duplex !== true) return null;

  const begin = async () => {
    stop();
    try {
      setRecording(await startRecording(setLevel));
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  const finish = async () => {
    if (!recording) return;
    const audioBase64 = await recording.stop();
    setRecording(null);
    const reply = await run(SENDING, () =>
      request<DuplexReply>("POST", workshopPath(doc, `/steps/${index}/voice-duplex`), { audioBase64, voicePort: port }),
    );
    if (!reply) return;
    adopt(reply.workshop);
    setHeard(reply.transcript);
    noteVoiceWorked();
    if (reply.replyAudioBase64 !== "") playAudio(`data:${reply.mimeType || "audio/wav"};base64,${reply.replyAudioBase64}`);
    else speak(reply.reply);
  };

  return (
    <div className="voice-exchange" data-testid="voice-exchange">
      <strong>{HEADING}</strong>
      <span className="hint">{status.model}</span>
      {recording ? (
        <>
          <LevelMeter level={level} label={LEVEL} />
          <button type="button" className="primary small" onClick={() => void finish()}>
            {SEND}
          </button>
          <button
            type="button"
            className="ghost small"
            onClick={() => {
              recording.cancel();
              setRecording(null);
            }}
          >
            {CANCEL}
          </button>
        </>
      ) : (
        <ActionButton className="secondary small" onClick={() => void begin()}>
          {RECORD}
        </ActionButton>
      )}
      {heard !== null ? (
        <span className="hint" data-testid="voice-heard">
          {HEARD}
          {heard}
        </span>
      ) : (
        <span className="hint">{HINT}</span>
      )}
    </div>
  );
}
