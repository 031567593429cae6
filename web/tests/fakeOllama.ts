// A stand-in for Ollama that the real server talks to during the browser tests: it lists the
// models it is given, keeps each pull open so the test can send progress lines one at a time,
// and notes every request it sees.
import { type IncomingMessage, type ServerResponse, createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface Pull {
  name: string;
  closed: boolean;
  send: (line: object) => void;
  end: () => void;
}

export interface FakeOllama {
  port: number;
  pulls: Pull[];
  deleted: string[];
  // While held, /api/tags does not answer, so a caller's wait can be seen.
  holdTags: (held: boolean) => void;
  close: () => Promise<void>;
}

function body(request: IncomingMessage): Promise<Record<string, unknown>> {
  return new Promise((done) => {
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => {
      try {
        done(JSON.parse(text) as Record<string, unknown>);
      } catch {
        done({});
      }
    });
  });
}

export async function startFakeOllama(models: object[]): Promise<FakeOllama> {
  const pulls: Pull[] = [];
  const deleted: string[] = [];
  let held = false;
  let waiting: (() => void)[] = [];

  const tags = (response: ServerResponse) => {
    const answer = () => {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ models }));
    };
    if (held) waiting.push(answer);
    else answer();
  };

  const server = createServer(async (request, response) => {
    const path = (request.url ?? "").split("?")[0];
    if (request.method === "GET" && path === "/api/tags") return tags(response);
    if (request.method === "POST" && path === "/api/pull") {
      const sent = await body(request);
      response.writeHead(200, { "Content-Type": "application/x-ndjson" });
      const pull: Pull = {
        name: String(sent.name ?? ""),
        closed: false,
        send: (line) => response.write(`${JSON.stringify(line)}\n`),
        end: () => response.end(),
      };
      response.on("close", () => {
        pull.closed = true;
      });
      pulls.push(pull);
      return;
    }
    if (request.method === "DELETE" && path === "/api/delete") {
      deleted.push(String((await body(request)).name ?? ""));
      response.writeHead(200).end();
      return;
    }
    response.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "not found" }));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return {
    port: (server.address() as AddressInfo).port,
    pulls,
    deleted,
    holdTags: (next) => {
      held = next;
      if (!held) {
        const release = waiting;
        waiting = [];
        release.forEach((answer) => answer());
      }
    },
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
