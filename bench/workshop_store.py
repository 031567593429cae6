#!/usr/bin/env python3
"""Workshop store benchmark (run by hand, not a test).

Starts velk-server in a temporary folder, creates 10 workshops through the
API, puts five 8 MB photo data URLs into each workshop file (no route of the
store itself adds photos), then measures through HTTP:

  GET   /api/workshops/:id   one workshop
  PATCH /api/workshops/:id   one workshop (load, change, save)
  GET   /api/workshops       the list with 10 such workshops

It prints the median time of each and the server's peak resident memory
during each phase (VmHWM, reset between phases).

  bench/workshop_store.py [--server build/server/velk-server] [--runs 9]
"""
import argparse
import base64
import http.client
import json
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time

PHOTO_BYTES = 8 * 1024 * 1024
PHOTOS_PER_WORKSHOP = 5
WORKSHOPS = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    headers = {}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    start = time.perf_counter()
    conn.request(method, path, body=data, headers=headers)
    resp = conn.getresponse()
    payload = resp.read()
    elapsed = time.perf_counter() - start
    conn.close()
    if resp.status != 200:
        raise SystemExit(f"{method} {path}: {resp.status} {payload[:200]!r}")
    return elapsed, payload


def photo():
    raw = os.urandom(PHOTO_BYTES)
    prefix = "data:image/jpeg;base64,"
    text = prefix + base64.b64encode(raw).decode()
    return text[:PHOTO_BYTES]


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM")


def reset_peak(pid):
    # Writing 5 resets the peak resident set size to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(here, "..", "build", "server", "velk-server"))
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velk-bench-") as root:
        port = free_port()
        env = dict(os.environ, VELK_PORT=str(port), VELK_DATA_DIR=os.path.join(root, "data"),
                   VELK_OUTPUT_DIR=os.path.join(root, "output"), VELK_MODELS_DIR=os.path.join(root, "models"))
        server = subprocess.Popen([args.server], cwd=root, env=env, stdout=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    request(port, "GET", "/api/health")
                    break
                except OSError:
                    time.sleep(0.05)
            data_dir = os.path.join(root, "data")
            ids = []
            for i in range(WORKSHOPS):
                _, payload = request(port, "POST", "/api/workshops", {"title": f"基准 {i}"})
                ids.append(json.loads(payload)["workshop"]["id"])
            photos = [photo() for _ in range(PHOTOS_PER_WORKSHOP)]
            for wid in ids:
                path = os.path.join(data_dir, wid + ".json")
                with open(path) as f:
                    doc = json.load(f)
                doc["steps"][1]["discoveryPhoto"] = {"dataUrl": photos[0], "name": "discovery.jpg"}
                doc["steps"][4]["customPrototypeImage"] = photos[1]
                doc["steps"][3]["boardPhotos"] = [{"id": f"p{k}", "dataUrl": photos[k]} for k in (2, 3, 4)]
                with open(path, "w") as f:
                    json.dump(doc, f, ensure_ascii=False, indent=2, sort_keys=True)
            size_mb = os.path.getsize(os.path.join(data_dir, ids[0] + ".json")) / 1e6
            print(f"{WORKSHOPS} workshops of {size_mb:.1f} MB each ({PHOTOS_PER_WORKSHOP} photos of {PHOTO_BYTES} bytes)")

            phases = [
                ("GET one workshop", lambda n: request(port, "GET", f"/api/workshops/{ids[0]}")),
                ("PATCH one workshop", lambda n: request(port, "PATCH", f"/api/workshops/{ids[0]}", {"teamName": f"队 {n}"})),
                ("GET list of 10", lambda n: request(port, "GET", "/api/workshops")),
            ]
            print(f"{'operation':<20} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'peak RSS MiB':>13}")
            for name, run in phases:
                reset_peak(server.pid)
                times = [run(n)[0] * 1000 for n in range(args.runs)]
                peak = peak_rss_kib(server.pid) / 1024
                print(f"{name:<20} {statistics.median(times):>10.1f} {min(times):>8.1f} {max(times):>8.1f} {peak:>13.1f}")
            print(f"server resident memory at the end: {status_kib(server.pid, 'VmRSS') / 1024:.1f} MiB")
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=60)


if __name__ == "__main__":
    main()
