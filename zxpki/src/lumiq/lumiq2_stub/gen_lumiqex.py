#!/usr/bin/env python3
"""Generates the toolkit's slot numbers and forwarders from lumiqex_entry_points.txt.

  gen_lumiqex.py LIST --header OUT   the slot header (committed as lumiqex_slots.h)
  gen_lumiqex.py LIST --asm OUT      the x86-64 forwarders, one tail jump per entry point
  gen_lumiqex.py LIST --table OUT    an X-macro table of every entry point, for tests
  gen_lumiqex.py LIST --check FILE   fails unless FILE equals the slot header

A forwarder jumps through its slot without touching an argument register,
the stack or %al (the vector-register count of variadic calls), so it needs
no prototype: integer, floating-point and stack arguments all arrive intact.
"""

import argparse
import re
import sys

KINDS = ("int", "i64", "null", "void")


class ListError(Exception):
    pass


class EntryPoints:
    """The parsed list: entry points with slots, empty-slot kinds and flags."""

    def __init__(self):
        self.table_slots = 0
        self.loader = []  # (slot, role)
        self.entries = []  # [name, slot]
        self.empty_names = {}  # name -> kind
        self.empty_patterns = []  # (suffix, kind)
        self.u16 = {}  # name -> argument number
        self.special = set()

    def kind(self, name):
        if name in self.empty_names:
            return self.empty_names[name]
        for suffix, kind in self.empty_patterns:
            if name.endswith(suffix):
                return kind
        return "int"

    def by_slot(self):
        return sorted(self.entries, key=lambda e: e[1])  # stable: owners before sharers


def parse(path):
    eps = EntryPoints()
    section = None
    arg = None
    ordered_slot = None
    sorted_first = None
    sorted_names = []
    shared = []  # placed after their owners
    used = {}

    def take(slot, name):
        if slot in used:
            raise ListError(f"slot {slot} given to both {used[slot]} and {name}")
        used[slot] = name

    with open(path, encoding="ascii") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            m = re.fullmatch(r"\[(\w+)(?: (\w+))?\]", line)
            if m:
                section, arg = m.group(1), m.group(2)
                if section == "sorted":
                    sorted_first = int(arg)
                elif section == "ordered":
                    ordered_slot = int(arg)
                elif section == "loader":
                    eps.table_slots = int(arg)
                elif section == "empty" and arg not in KINDS:
                    raise ListError(f"{where}: unknown kind {arg}")
                elif section not in ("shares", "u16", "special", "empty"):
                    raise ListError(f"{where}: unknown section {section}")
                continue
            if section == "loader":
                slot, role = line.split()
                eps.loader.append((int(slot), role))
                take(int(slot), role)
            elif section == "sorted":
                m = re.fullmatch(r"(\w+) (\d+): (.*)", line)
                if not m:
                    raise ListError(f"{where}: expected 'family (count): members'")
                members = [x.strip() for x in m.group(3).split(",")]
                if len(members) != int(m.group(2)):
                    raise ListError(f"{where}: {m.group(1)} lists {len(members)} members, "
                                    f"not {m.group(2)}")
                sorted_names += [f"{m.group(1)}_{x}" for x in members]
            elif section == "ordered":
                if line != "-":
                    eps.entries.append([line, ordered_slot])
                    take(ordered_slot, line)
                elif ordered_slot in used and not any(s == ordered_slot for s, _ in eps.loader):
                    raise ListError(f"{where}: unused slot {ordered_slot} is taken")
                ordered_slot += 1
            elif section == "shares":
                shared.append([line, int(arg)])
            elif section == "empty":
                if line.startswith("*"):
                    eps.empty_patterns.append((line[1:], arg))
                else:
                    eps.empty_names[line] = arg
            elif section == "u16":
                eps.u16[line] = int(arg)
            elif section == "special":
                eps.special.add(line)
            else:
                raise ListError(f"{where}: text outside a section")

    # Byte order of the full names; the common prefix does not change it.
    for i, name in enumerate(sorted(sorted_names, key=lambda n: n.encode())):
        eps.entries.append([name, sorted_first + i])
        take(sorted_first + i, name)
    eps.entries += shared

    names = [e[0] for e in eps.entries]
    seen = set()
    for n in names:
        if n in seen:
            raise ListError(f"{n} is listed twice")
        seen.add(n)
    for slot, role in eps.loader:
        if slot >= eps.table_slots:
            raise ListError(f"loader slot {slot} outside the table")
    for name, slot in eps.entries:
        if not 0 <= slot < eps.table_slots:
            raise ListError(f"{name}: slot {slot} outside the table")
    for group in (eps.empty_names, eps.u16, eps.special):
        for n in group:
            if n not in seen:
                raise ListError(f"{n} is not an entry point")
    for name, slot in eps.entries:
        if slot not in used:
            raise ListError(f"{name} shares slot {slot}, which no entry point owns")
    return eps


def header(eps):
    out = [
        "/* Generated by gen_lumiqex.py from lumiqex_entry_points.txt; do not edit. */",
        "#ifndef LUMIQEX_SLOTS_H",
        "#define LUMIQEX_SLOTS_H",
        "",
        "/* Size of the toolkit's dispatch table. */",
        f"#define LUMIQEX_TABLE_SLOTS {eps.table_slots}",
        "/* Number of exported lumiqex_ entry points that forward into the table. */",
        f"#define LUMIQEX_ENTRY_POINTS {len(eps.entries)}",
        "",
        "/* Slots the loader itself calls. */",
    ]
    for slot, role in sorted(eps.loader):
        out.append(f"#define LUMIQEX_SLOT_{role} {slot}")
    out += ["", "/* The slot each lumiqex_<name> entry point forwards to. */"]
    for name, slot in eps.by_slot():
        out.append(f"#define LUMIQEX_SLOT_{name} {slot}")
    out += ["", "#endif", ""]
    return "\n".join(out)


EMPTY_RESULT = {
    "int": "\tmovl\t$-1, %eax\n",
    "i64": "\tmovq\t$-1, %rax\n",
    "null": "\txorl\t%eax, %eax\n",
    "void": "",
}

# The 16- and 32-bit names of the six integer argument registers.
ARG_REGS = (("di", "edi"), ("si", "esi"), ("dx", "edx"), ("cx", "ecx"), ("r8w", "r8d"),
            ("r9w", "r9d"))


def assembly(eps):
    out = [
        "/* Generated by gen_lumiqex.py from lumiqex_entry_points.txt; do not edit.",
        "   Each entry point tail-jumps through its slot of lumiq_method_tbl, using",
        "   only %r11, so every argument (registers, stack, %al) reaches the",
        "   toolkit untouched; an empty slot gives the entry point's fixed result. */",
        "",
        "\t.text",
        "\t.hidden\tlumiq_method_tbl",
        "",
    ]
    for name, slot in eps.by_slot():
        if name in eps.special:
            continue
        sym = f"lumiqex_{name}"
        out.append(f"\t.globl\t{sym}")
        out.append(f"\t.type\t{sym}, @function")
        out.append("\t.p2align 4")
        out.append(f"{sym}:")
        out.append("\t.cfi_startproc")
        out.append(f"\tmovq\tlumiq_method_tbl+{slot * 8}(%rip), %r11")
        out.append("\ttestq\t%r11, %r11")
        out.append("\tje\t1f")
        if name in eps.u16:
            word, dword = ARG_REGS[eps.u16[name] - 1]
            out.append(f"\tmovzwl\t%{word}, %{dword}")
        out.append("\tjmp\t*%r11")
        out.append("1:")
        out.append(EMPTY_RESULT[eps.kind(name)] + "\tret")
        out.append("\t.cfi_endproc")
        out.append(f"\t.size\t{sym}, .-{sym}")
        out.append("")
    out.append('\t.section\t.note.GNU-stack,"",@progbits')
    out.append("")
    return "\n".join(out)


def table(eps):
    out = [
        "/* Generated by gen_lumiqex.py from lumiqex_entry_points.txt; do not edit.",
        "   LUMIQEX_ENTRY(name, slot, empty kind, 16-bit argument or 0, hand-written) */",
    ]
    for name, slot in eps.by_slot():
        out.append(f"LUMIQEX_ENTRY({name}, {slot}, {eps.kind(name)}, {eps.u16.get(name, 0)}, "
                   f"{1 if name in eps.special else 0})")
    out.append("")
    return "\n".join(out)


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("list")
    ap.add_argument("--header")
    ap.add_argument("--asm")
    ap.add_argument("--table")
    ap.add_argument("--check")
    a = ap.parse_args()
    try:
        eps = parse(a.list)
    except (ListError, ValueError) as e:
        print(f"gen_lumiqex.py: {e}", file=sys.stderr)
        return 1
    if a.header:
        write(a.header, header(eps))
    if a.asm:
        write(a.asm, assembly(eps))
    if a.table:
        write(a.table, table(eps))
    if a.check:
        with open(a.check, encoding="ascii") as f:
            if f.read() != header(eps):
                print(f"gen_lumiqex.py: {a.check} differs from the generated slot header; "
                      f"regenerate it with --header", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
