#!/usr/bin/env python3
# perf_publish.py SCRIPT [ANCHOR]: where the publishing thread's time goes,
# from the output of `perf script` on a `perf record --call-graph dwarf` of
# bus_bench. Takes the samples of the first process's main thread whose
# stack holds ANCHOR (default Zarn::SendMsg) and prints their share by
# part of the publish path, then the leading leaf functions.
import collections
import re
import sys

PARTS = [  # the first that a stack holds names the sample's part
    ("send() on the publishing thread", ("LineSendQueue::SendDirect", "LinkSend")),
    ("waking a writer", ("WakeWriter", "SemaphoreRelease", "notify_all")),
    ("queue append", ("LineSendQueue::Push",)),
    ("matching", ("Regexp", "RegexpMatch", "PeerPatterns::Publish")),
    ("formatting the Msg line", ("ProtocolLine",)),
    ("formatting the message", ("vsnprintf",)),
]


def main():
    anchor = sys.argv[2] if len(sys.argv) > 2 else "Zarn::SendMsg"
    blocks = open(sys.argv[1]).read().split("\n\n")
    first, total, parts, leaves = None, 0, collections.Counter(), collections.Counter()
    for block in blocks:
        lines = block.strip().split("\n")
        if not lines or not lines[0].strip():
            continue
        thread = lines[0].split()[1]
        first = first or thread
        if thread != first:
            continue
        frames = [re.sub(r"^\s*[0-9a-f]+ ", "", l).split("+0x")[0].split(" (")[0] for l in lines[1:]]
        if not any(anchor in f for f in frames):
            continue
        total += 1
        leaves[frames[0]] += 1
        name = "other"
        for part, marks in PARTS:
            if any(m in f for f in frames for m in marks):
                name = part
                break
        parts[name] += 1
    print("%d samples of the publishing thread under %s" % (total, anchor))
    for name, n in parts.most_common():
        print("  %5.1f%%  %s" % (100.0 * n / max(total, 1), name))
    print("leading leaf functions:")
    for name, n in leaves.most_common(12):
        print("  %5.1f%%  %s" % (100.0 * n / max(total, 1), name))


main()
