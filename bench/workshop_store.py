#!/usr/bin/env python3
"""Workshop store benchmark (run by hand, not a test).

Measures through HTTP, each as the median of --runs requests:

  action    POST /api/workshops/:id/steps/0/action with update_field on a
            workshop of five 8 MB photo data URLs (about 42 MB): load, save,
            export, reply
  list      GET /api/workshops with ten such workshops in the data folder
  GET one   GET /api/workshops/:id of one such workshop
  PATCH one PATCH /api/workshops/:id of one such workshop
  small     GET /api/workshops with 200 workshops of about 20 KB
  health    GET /api/health while 16 chat turns wait on a fake Ollama that
            answers after 10 s (the 99th percentile of each run)
  crowd     GET /api/health, one request after another, while 200 chat turns
            hang on a fake Ollama that answers after 30 s; passes when the
            99th percentile stays below 20 ms and no request takes 200 ms

and the server's peak resident memory during each phase (VmHWM, reset
between phases), also as a multiple of one document's size.

With --plain-server it runs a second build of the server side by side on
copies of the same files: the same sources with the JSON text module replaced
by plain nlohmann parse()/dump() and the list's summaries read from the whole
parsed document (bench/plain/), and prints the ratio plain / server per
phase. Build it with

  cmake -S bench/plain -B build-plain -G Ninja && cmake --build build-plain

  bench/workshop_store.py [--server build/server/velk-server]
      [--plain-server build-plain/velk-server-plain] [--runs 7]
      [--phases action,list,get,patch,small,health,crowd]
"""
import argparse
import base64
import http.client
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

PHOTO_BYTES = 8 * 1024 * 1024
PHOTOS_PER_WORKSHOP = 5
WORKSHOPS = 10
SMALL_WORKSHOPS = 200
SMALL_BYTES = 20 * 1024
CHAT_TURNS = 16
CHAT_DELAY_S = 10.0
HEALTH_REQUESTS = 1000
HEALTH_PAUSE_S = 0.005
CROWD_TURNS = 200
CROWD_DELAY_S = 30.0
CROWD_P99_MS = 20.0
CROWD_MAX_MS = 200.0
ALL_PHASES = ["action", "list", "get", "patch", "small", "health", "crowd"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Replies that are only timed are read into this one reused buffer, so that
# the client's own memory allocation of 42 MB replies is not what is measured.
_sink = bytearray(1 << 20)


def read_into_sink(resp):
    global _sink
    length = resp.length or 0
    if len(_sink) < length:
        _sink = bytearray(length)
    view = memoryview(_sink)
    got = 0
    while True:
        n = resp.readinto(view[got:])
        if not n:
            return bytes(view[:min(got, 200)])
        got += n


def request(port, method, path, body=None, check=True, keep=True):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    headers = {}
    data = None
    if body is not None:
        data = json.dumps(body, ensure_ascii=False).encode()
        headers["Content-Type"] = "application/json"
    start = time.perf_counter()
    conn.request(method, path, body=data, headers=headers)
    resp = conn.getresponse()
    payload = resp.read() if keep else read_into_sink(resp)
    elapsed = time.perf_counter() - start
    conn.close()
    if check and resp.status != 200:
        raise SystemExit(f"{method} {path}: {resp.status} {payload[:200]!r}")
    return elapsed, payload


def photo(seed):
    raw = seed.to_bytes(4, "little") + os.urandom(PHOTO_BYTES)
    prefix = "data:image/jpeg;base64,"
    text = prefix + base64.b64encode(raw).decode()
    return text[:PHOTO_BYTES]


def write_doc(path, doc):
    # The server's own file form: sorted keys, two spaces, UTF-8, no final line feed.
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=2, sort_keys=True)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # Writing 5 resets the peak resident set size to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Server:
    """One velk-server process on its own data, output and models folders."""

    def __init__(self, binary, root, data_dir):
        os.makedirs(root, exist_ok=True)
        self.port = free_port()
        self.data_dir = data_dir
        env = dict(os.environ, VELK_PORT=str(self.port), VELK_DATA_DIR=data_dir,
                   VELK_OUTPUT_DIR=os.path.join(root, "output"), VELK_MODELS_DIR=os.path.join(root, "models"))
        self.process = subprocess.Popen([binary], cwd=root, env=env, stdout=subprocess.DEVNULL)
        for _ in range(400):
            try:
                request(self.port, "GET", "/api/health")
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit(f"{binary} did not answer")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=120)


class SlowOllama:
    """A fake Ollama whose /api/chat answers after `delay` seconds."""

    def __init__(self, delay=CHAT_DELAY_S):
        self.waiting = 0
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                self.rfile.read(length)
                with outer.lock:
                    outer.waiting += 1
                time.sleep(delay)
                with outer.lock:
                    outer.waiting -= 1
                body = json.dumps({"model": "bench", "message": {"role": "assistant", "content": "{}"},
                                   "done": True}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            # Hundreds of turns connect at once; the default backlog of 5
            # would make most of them retry their connection.
            request_queue_size = 1024

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


def make_large_folder(server, folder):
    """WORKSHOPS workshops made through the API, each given five photos."""
    ids = []
    for i in range(WORKSHOPS):
        _, payload = request(server.port, "POST", "/api/workshops", {"title": f"基准 {i}"})
        ids.append(json.loads(payload)["workshop"]["id"])
    for n, wid in enumerate(ids):
        photos = [photo(n * 10 + k) for k in range(PHOTOS_PER_WORKSHOP)]
        path = os.path.join(folder, wid + ".json")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        doc["steps"][1]["discoveryPhoto"] = {"dataUrl": photos[0], "name": "discovery.jpg"}
        doc["steps"][4]["customPrototypeImage"] = photos[1]
        doc["steps"][3]["boardPhotos"] = [{"id": f"p{k}", "dataUrl": photos[k]} for k in (2, 3, 4)]
        write_doc(path, doc)
    return ids


def make_small_folder(server, folder):
    """SMALL_WORKSHOPS workshops of about SMALL_BYTES each, made through the API."""
    _, payload = request(server.port, "POST", "/api/workshops", {"title": "小型基准"})
    template = json.loads(payload)["workshop"]
    os.remove(os.path.join(folder, template["id"] + ".json"))
    line = "我们小组讨论了用户的需求，发现大家最关心的是安全和陪伴，还有日常生活中的小困难。"
    for i in range(SMALL_WORKSHOPS):
        doc = json.loads(json.dumps(template))
        doc["id"] = f"ws-small-{i:04d}"
        doc["title"] = f"小型基准 {i}"
        doc["updatedAt"] = f"2025-03-01T09:{i // 60:02d}:{i % 60:02d}+00:00"
        doc["steps"][0]["confirmed"] = i % 2 == 0
        messages = doc["steps"][0].setdefault("messages", [])
        path = os.path.join(folder, doc["id"] + ".json")
        while True:
            write_doc(path, doc)
            if os.path.getsize(path) >= SMALL_BYTES:
                break
            messages.append({"role": "user", "content": f"第{len(messages)}条：{line}"})


def copy_folder(source, target):
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(source):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


def time_phase(server, run, runs):
    reset_peak(server.process.pid)
    times = [run(n)[0] * 1000 for n in range(runs)]
    return times, status_kib(server.process.pid, "VmHWM") / 1024


def health_under_chat(server, runs):
    """The 99th percentile of GET /api/health per run, while CHAT_TURNS turns wait."""
    ollama = SlowOllama()
    try:
        _, payload = request(server.port, "POST", "/api/workshops", {"title": "聊天基准"})
        wid = json.loads(payload)["workshop"]["id"]
        body = {"message": "目标用户是社区里的独居老人", "engine": {"port": ollama.port, "model": "bench"}}
        p99s = []
        for n in range(runs):
            turns = [threading.Thread(target=request, args=(server.port, "POST",
                                                            f"/api/workshops/{wid}/steps/0/message", body, False))
                     for _ in range(CHAT_TURNS)]
            for t in turns:
                t.start()
            deadline = time.monotonic() + CHAT_DELAY_S / 2
            while ollama.waiting < CHAT_TURNS and time.monotonic() < deadline:
                time.sleep(0.01)
            if ollama.waiting < CHAT_TURNS:
                raise SystemExit(f"only {ollama.waiting} of {CHAT_TURNS} chat turns reached the fake Ollama")
            times = []
            # Spread over most of the wait, one new connection per request.
            while len(times) < HEALTH_REQUESTS and ollama.waiting == CHAT_TURNS:
                times.append(request(server.port, "GET", "/api/health", keep=False)[0] * 1000)
                time.sleep(HEALTH_PAUSE_S)
            times.sort()
            p99s.append(times[min(len(times) - 1, int(len(times) * 0.99))])
            print(f"  run {n + 1}: {len(times)} requests while {CHAT_TURNS} turns waited, "
                  f"p50 {times[len(times) // 2]:.2f} ms, p99 {p99s[-1]:.2f} ms, max {times[-1]:.2f} ms")
            for t in turns:
                t.join()
        return p99s
    finally:
        ollama.stop()


def health_in_crowd(server, runs, turns=CROWD_TURNS, delay=CROWD_DELAY_S):
    """GET /api/health one after another across the wait of `turns` hanging chat turns.

    Measures for the whole wait even when fewer turns got through to the fake
    Ollama (a server with a ceiling on its handlers), since that is what the
    page would see. Returns one (p99, max) pair per run.
    """
    ollama = SlowOllama(delay)
    results = []
    try:
        _, payload = request(server.port, "POST", "/api/workshops", {"title": "人群基准"})
        wid = json.loads(payload)["workshop"]["id"]
        body = {"message": "目标用户是社区里的独居老人", "engine": {"port": ollama.port, "model": "bench"}}
        for n in range(runs):
            threads = [threading.Thread(target=request, args=(server.port, "POST",
                                                              f"/api/workshops/{wid}/steps/0/message", body, False))
                       for _ in range(turns)]
            started = time.monotonic()
            for t in threads:
                t.start()
            settle = started + min(5.0, delay / 4)
            while ollama.waiting < turns and time.monotonic() < settle:
                time.sleep(0.01)
            reached = ollama.waiting
            end = started + delay * 0.9
            times = []
            while time.monotonic() < end:
                times.append(request(server.port, "GET", "/api/health", keep=False)[0] * 1000)
                time.sleep(HEALTH_PAUSE_S)
            times.sort()
            p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
            results.append((p99, times[-1]))
            print(f"  run {n + 1}: {reached} of {turns} turns reached the fake Ollama; {len(times)} health requests, "
                  f"p50 {times[len(times) // 2]:.2f} ms, p99 {p99:.2f} ms, max {times[-1]:.2f} ms, "
                  f"over {CROWD_MAX_MS:.0f} ms: {sum(1 for t in times if t > CROWD_MAX_MS)}", flush=True)
            for t in threads:
                t.join()
        return results
    finally:
        ollama.stop()


def report(name, times, peak, doc_mb, plain=None):
    line = f"{name:<12} {statistics.median(times):>9.1f} {min(times):>8.1f} {max(times):>8.1f} {peak:>9.1f}"
    line += f" {peak * 1.048576 / doc_mb:>6.2f}x" if doc_mb else " " * 8
    if plain is not None:
        plain_times, plain_peak = plain
        ratio = statistics.median(plain_times) / statistics.median(times)
        line += f" | {statistics.median(plain_times):>9.1f} {plain_peak:>9.1f} {ratio:>6.1f}x"
    print(line, flush=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(here, "..", "build", "server", "velk-server"))
    parser.add_argument("--plain-server", default=None)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--phases", default=",".join(ALL_PHASES))
    parser.add_argument("--crowd-runs", type=int, default=1, help="runs of the crowd phase (30 s each)")
    args = parser.parse_args()
    phases = args.phases.split(",")

    with tempfile.TemporaryDirectory(prefix="velk-bench-") as root:
        binaries = {"server": args.server}
        if args.plain_server:
            binaries["plain"] = args.plain_server
        large = os.path.join(root, "large")
        small = os.path.join(root, "small")
        for folder in (large, small):
            os.makedirs(folder)

        ids = [None]
        doc_mb = 0
        # The folders are made only for the phases that read them.
        if set(phases) & {"action", "list", "get", "patch", "small"}:
            maker = Server(args.server, os.path.join(root, "maker"), large)
            ids = make_large_folder(maker, large)
            maker.stop()
            maker = Server(args.server, os.path.join(root, "maker"), small)
            make_small_folder(maker, small)
            maker.stop()
            doc_mb = os.path.getsize(os.path.join(large, ids[0] + ".json")) / 1e6
            small_kb = sum(os.path.getsize(os.path.join(small, n)) for n in os.listdir(small)) / SMALL_WORKSHOPS / 1e3
            print(f"{WORKSHOPS} workshops of {doc_mb:.1f} MB ({PHOTOS_PER_WORKSHOP} photos of {PHOTO_BYTES} bytes); "
                  f"{SMALL_WORKSHOPS} workshops of {small_kb:.1f} KB; {args.runs} runs each")

        action_body = lambda n: {"action": "update_field", "key": "目标用户", "value": f"社区老人 {n}"}
        large_phases = {
            "action": lambda port: lambda n: request(port, "POST", f"/api/workshops/{ids[0]}/steps/0/action",
                                                     action_body(n), keep=False),
            "list": lambda port: lambda n: request(port, "GET", "/api/workshops", keep=False),
            "get": lambda port: lambda n: request(port, "GET", f"/api/workshops/{ids[0]}", keep=False),
            "patch": lambda port: lambda n: request(port, "PATCH", f"/api/workshops/{ids[0]}",
                                                    {"teamName": f"队 {n}"}, keep=False),
        }
        results = {}
        for who, binary in binaries.items():
            for kind, source in (("large", large), ("small", small)):
                wanted = [p for p in phases if (p == "small") == (kind == "small") and p in large_phases | {"small": 0}]
                if not wanted:
                    continue
                data = os.path.join(root, who, kind, "data")
                copy_folder(source, data)
                server = Server(binary, os.path.join(root, who, kind), data)
                try:
                    for phase in wanted:
                        run = (lambda n: request(server.port, "GET", "/api/workshops", keep=False)) \
                            if phase == "small" \
                            else large_phases[phase](server.port)
                        results[(who, phase)] = time_phase(server, run, args.runs)
                finally:
                    server.stop()

        header = f"{'phase':<12} {'median ms':>9} {'min ms':>8} {'max ms':>8} {'peak MiB':>9} {'/doc':>7}"
        if args.plain_server:
            header += f" | {'plain ms':>9} {'plain MiB':>9} {'ratio':>7}"
        print(header)
        for phase in phases:
            if ("server", phase) not in results:
                continue
            times, peak = results[("server", phase)]
            report(phase, times, peak, doc_mb if phase != "small" else 0, results.get(("plain", phase)))

        if "health" in phases:
            data = os.path.join(root, "health", "data")
            os.makedirs(data)
            server = Server(args.server, os.path.join(root, "health"), data)
            try:
                print(f"health while {CHAT_TURNS} chat turns wait {CHAT_DELAY_S:.0f} s on a fake Ollama:")
                p99s = health_under_chat(server, args.runs)
                print(f"health p99   median of runs {statistics.median(p99s):.2f} ms, worst run {max(p99s):.2f} ms")
            finally:
                server.stop()

        if "crowd" in phases:
            data = os.path.join(root, "crowd", "data")
            os.makedirs(data)
            server = Server(args.server, os.path.join(root, "crowd"), data)
            ok = True
            try:
                print(f"health while {CROWD_TURNS} chat turns hang {CROWD_DELAY_S:.0f} s on a fake Ollama:")
                results = health_in_crowd(server, args.crowd_runs)
                worst_p99 = max(p for p, _ in results)
                worst_max = max(m for _, m in results)
                ok = worst_p99 < CROWD_P99_MS and worst_max < CROWD_MAX_MS
                print(f"crowd        worst p99 {worst_p99:.2f} ms (limit {CROWD_P99_MS:.0f}), "
                      f"worst max {worst_max:.2f} ms (limit {CROWD_MAX_MS:.0f}): {'pass' if ok else 'FAIL'}")
            finally:
                server.stop()
            if not ok:
                raise SystemExit(1)


if __name__ == "__main__":
    main()
