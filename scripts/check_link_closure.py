#!/usr/bin/env python3
"""Each library of a layer needs of the others only what it links.

For every library of a folder that layers.conf places in a layer (and the
contract_code/ library beside it): the symbols its objects leave
undefined that no library of its link closure (itself included) defines but
another library does. The module links every object of every library, so such
a symbol links there and the fault shows only here. Prints them; exits 1 if
there are any.

usage: check_link_closure.py BUILD_DIR [SOURCE_DIR]
"""
import collections
import concurrent.futures
import pathlib
import subprocess
import sys


def link_graph(build):
    # name=its links, ';' between them: written by the configuration.
    edges = collections.defaultdict(set)
    for line in (build / "link_graph.txt").read_text().splitlines():
        name, _, links = line.partition("=")
        edges[name].update(link for link in links.split(";") if link)
    return edges


def closure(edges, start):
    seen, todo = {start}, [start]
    while todo:
        for nxt in edges.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def symbols(archive, *flags):
    out = subprocess.run(["nm", "--format=posix", *flags, str(archive)], check=True,
                         capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split()
        # "archive[member]:" headers and blank lines carry no symbol.
        if len(parts) >= 2 and not line.endswith(":"):
            found.add(parts[0])
    return found


def layer_libraries(source):
    names = set()
    for line in (source / "layers.conf").read_text().splitlines():
        words = line.split("#")[0].split()
        if words[:1] == ["layer"]:
            for folder in words[1:]:
                name = folder.split("/", 1)[1] if folder.startswith("src/") else folder.replace("/", "_")
                names.update({name, name + "_contract_code"})
    return names


def main():
    build = pathlib.Path(sys.argv[1])
    source = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path(__file__).resolve().parent.parent
    every = {p.name[3:-2]: p for p in sorted((build / "lib").glob("lib*.a"))}
    libs = {name: path for name, path in every.items() if name in layer_libraries(source)}
    if not libs:
        print(f"no layer library in {build / 'lib'}: build them first")
        return 1
    edges = link_graph(build)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        defined = dict(zip(every, pool.map(lambda path: symbols(path, "--defined-only"), every.values())))
        undefined = dict(zip(libs, pool.map(lambda path: symbols(path, "--undefined-only"), libs.values())))
    owners = collections.defaultdict(set)
    for name, syms in defined.items():
        for sym in syms:
            owners[sym].add(name)
    faults = 0
    for name in libs:
        reach = closure(edges, name)
        for sym in sorted(undefined[name]):
            where = owners.get(sym)
            if where and not where & reach:
                faults += 1
                print(f"{name}: {sym} only in {', '.join(sorted(where))}")
    print(f"{len(libs)} libraries checked" if not faults else f"{faults} symbols outside the link closure")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
