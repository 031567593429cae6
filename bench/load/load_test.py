#!/usr/bin/env python3
"""Load test of one velk-server (run by hand, not part of the suite).

Starts velk-server in a temporary folder, creates a few workshops, then keeps
200 keep-alive connections busy for 60 seconds with a mix of

  GET   /api/workshops                        the list
  GET   /api/workshops/:id                    one workshop
  PATCH /api/workshops/:id                    team name
  POST  /api/workshops/:id/steps/0/action     update_field

spread over several client processes so the client is not the bottleneck.
Every answer must be 200 on a connection that stays open. It prints requests
per second, latency percentiles, and the server's open file descriptors and
resident memory before the load, at its peak, and after the connections are
gone. It fails (exit status 1) on any failed request, a server that ended,
or descriptors that did not come back to their starting count.

  bench/load/load_test.py [--server build/server/velk-server]
                          [--connections 200] [--seconds 60] [--workshops 20] [--rounds 1]
"""
import argparse
import asyncio
import json
import multiprocessing
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIX = (("list", 20), ("read", 30), ("patch", 25), ("action", 25))
WARM_UP_SECONDS = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def build_request(method, path, port, body=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
    data = b""
    if body is not None:
        data = json.dumps(body, ensure_ascii=False).encode()
        head += "Content-Type: application/json\r\n"
    head += f"Content-Length: {len(data)}\r\n\r\n"
    return head.encode() + data


async def read_response(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    length = 0
    close = False
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name = name.strip().lower()
        if name == "content-length":
            length = int(value.strip())
        elif name == "connection" and value.strip().lower() == "close":
            close = True
    body = await reader.readexactly(length)
    return status, body, close


def choose(rng, ids, port, counter):
    kind = rng.choices([k for k, _ in MIX], weights=[w for _, w in MIX])[0]
    wid = rng.choice(ids)
    counter[0] += 1
    n = counter[0]
    if kind == "list":
        return kind, build_request("GET", "/api/workshops", port)
    if kind == "read":
        return kind, build_request("GET", f"/api/workshops/{wid}", port)
    if kind == "patch":
        return kind, build_request("PATCH", f"/api/workshops/{wid}", port, {"teamName": f"队 {n % 97}"})
    body = {"action": "update_field", "key": "目标用户", "value": f"用户 {n % 89}"}
    return kind, build_request("POST", f"/api/workshops/{wid}/steps/0/action", port, body)


async def connection_loop(port, ids, deadline, seed, results):
    rng = random.Random(seed)
    counter = [0]
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        while time.monotonic() < deadline:
            kind, raw = choose(rng, ids, port, counter)
            start = time.perf_counter()
            try:
                writer.write(raw)
                await writer.drain()
                status, body, close = await read_response(reader)
            except (OSError, asyncio.IncompleteReadError, ValueError) as e:
                results["failures"].append(f"{kind}: {type(e).__name__} {e}")
                return
            results["latencies"].append(time.perf_counter() - start)
            results["counts"][kind] = results["counts"].get(kind, 0) + 1
            if status != 200:
                results["failures"].append(f"{kind}: {status} {body[:120]!r}")
            if close:
                results["failures"].append(f"{kind}: server closed a keep-alive connection")
                return
    finally:
        writer.close()
        try:
            await writer.wait_closed()
        except OSError:
            pass


def client_process(port, ids, connections, seconds, seed, queue):
    async def run():
        results = {"latencies": [], "counts": {}, "failures": []}
        deadline = time.monotonic() + seconds
        await asyncio.gather(*(connection_loop(port, ids, deadline, seed * 1000 + i, results)
                               for i in range(connections)))
        return results

    queue.put(asyncio.run(run()))


def run_load(port, ids, connections, seconds, processes):
    queue = multiprocessing.Queue()
    per = [connections // processes + (1 if i < connections % processes else 0) for i in range(processes)]
    workers = [multiprocessing.Process(target=client_process, args=(port, ids, n, seconds, i + 1, queue))
               for i, n in enumerate(per) if n > 0]
    for w in workers:
        w.start()
    merged = {"latencies": [], "counts": {}, "failures": []}
    for _ in workers:
        part = queue.get()
        merged["latencies"] += part["latencies"]
        merged["failures"] += part["failures"]
        for k, v in part["counts"].items():
            merged["counts"][k] = merged["counts"].get(k, 0) + v
    for w in workers:
        w.join()
    return merged


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    index = min(len(sorted_values) - 1, int(round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[index]


def simple_request(port, method, path, body=None):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(build_request(method, path, port, body))
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            rest += s.recv(65536)
        return int(head.split(b" ")[1]), rest


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(here, "..", "..", "build", "server", "velk-server"))
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--workshops", type=int, default=20)
    parser.add_argument("--processes", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--rounds", type=int, default=1, help="measured rounds; the last one is reported")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velk-load-") as root:
        port = free_port()
        env = dict(os.environ, VELK_PORT=str(port), VELK_DATA_DIR=os.path.join(root, "data"),
                   VELK_OUTPUT_DIR=os.path.join(root, "output"), VELK_MODELS_DIR=os.path.join(root, "models"))
        server = subprocess.Popen([args.server], cwd=root, env=env, stdout=subprocess.DEVNULL)
        ok = True
        try:
            for _ in range(200):
                try:
                    simple_request(port, "GET", "/api/health")
                    break
                except OSError:
                    time.sleep(0.05)
            ids = []
            for i in range(args.workshops):
                status, body = simple_request(port, "POST", "/api/workshops", {"title": f"负载 {i}"})
                if status != 200:
                    raise SystemExit(f"creating a workshop: {status} {body[:200]!r}")
                ids.append(json.loads(body)["workshop"]["id"])

            # A short run first, so the starting level includes the threads
            # and buffers that any load brings up once.
            run_load(port, ids, args.connections, WARM_UP_SECONDS, args.processes)
            time.sleep(2)
            fds_before = open_fds(server.pid)
            rss_before = proc_status_kib(server.pid, "VmRSS")

            # Later rounds tell a plateau (allocator caches filled once) from
            # a leak (growth with every round).
            for round_number in range(1, args.rounds + 1):
                started = time.monotonic()
                results = run_load(port, ids, args.connections, args.seconds, args.processes)
                elapsed = time.monotonic() - started
                peak_rss = proc_status_kib(server.pid, "VmHWM")
                time.sleep(3)
                alive = server.poll() is None
                fds_after = open_fds(server.pid) if alive else -1
                rss_after = proc_status_kib(server.pid, "VmRSS") if alive else -1
                if args.rounds > 1:
                    print(f"round {round_number}: {len(results['latencies'])} requests, "
                          f"{len(results['failures'])} failed, descriptors {fds_after}, "
                          f"resident {rss_after / 1024:.1f} MiB")
                if not alive or results["failures"]:
                    break

            lat = sorted(results["latencies"])
            total = len(lat)
            print(f"{args.connections} keep-alive connections, {elapsed:.1f} s, {args.workshops} workshops")
            print("requests: " + ", ".join(f"{k} {v}" for k, v in sorted(results["counts"].items()))
                  + f"; total {total}")
            print(f"requests per second: {total / elapsed:.0f}")
            print("latency ms: " + ", ".join(f"p{p} {percentile(lat, p) * 1000:.1f}" for p in (50, 90, 99))
                  + f", max {lat[-1] * 1000 if lat else 0:.1f}")
            print(f"failed requests: {len(results['failures'])}")
            for f in results["failures"][:10]:
                print(f"  {f}")
            print(f"server alive: {alive}")
            print(f"open descriptors: before {fds_before}, after {fds_after}")
            print(f"resident memory MiB: before {rss_before / 1024:.1f}, peak {peak_rss / 1024:.1f}, "
                  f"after {rss_after / 1024:.1f}")
            ok = alive and not results["failures"] and fds_after == fds_before
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=60)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
