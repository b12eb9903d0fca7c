#!/usr/bin/env python3
"""The manual's trouble-shooting chapter and the program's messages agree.

    manual_messages_test.py SOURCE_DIR

Every Japanese text the program can show or print as a message (the string
literals of the message table and of the other sources below) must appear in
a heading of the chapter "困ったとき" of docs/manual-ja.md, and every message
quoted in such a heading (「...」, with 〈...〉 standing for a part that varies)
must be made of the program's texts, so a message that is added, changed or
dropped in the program fails here until the manual follows.
"""
import pathlib
import re
import sys

# Where the messages are made. The window's presenter, when it lives at app/,
# is read too.
MESSAGE_SOURCES = [
    "link/*.cpp",
    "platform/port_diagnosis*.cpp",
    "platform/*/port_diagnosis*.cpp",
    "settings/*.cpp",
    "cli/*.cpp",
    "app/*.cpp",
]

# Texts of the command line that are data, not messages: the table of
# `vantorel-cli ports` (its headers and the values of its columns, which the
# manual's chapter on ports explains) and the version line.
NOT_MESSAGES = {
    "ポート\\tデバイス\\t割り当て\\t変換器\\t存在\\tアクセス\\t使用中のプログラム\\t理由\\n",
    "[Ports] の指定", "USB シリアル変換器", "内蔵ポート", "Windows の COM ポート",
    "\\nシリアルデバイス\\t実体\\tCOM\\n",
    "あり", "なし", "可", "不可",
    "\\nビルド ",
}

CHAPTER = "## 困ったとき"


def is_japanese(text):
    return any(ord(c) > 0x7F for c in text)


def string_literals(code):
    """The ordinary string literals of C++ code, comments, characters and raw
    strings (the help texts) left out."""
    literals = []
    i, n = 0, len(code)
    while i < n:
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
        elif code.startswith("/*", i):
            i = code.find("*/", i + 2) + 2
        elif code.startswith('R"', i) and (i == 0 or not code[i - 1].isalnum()):
            delimiter = code[i + 2:code.index("(", i)]
            i = code.index(")" + delimiter + '"', i) + len(delimiter) + 2
        elif code[i] == "'":
            j = i + 1
            while code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
        elif code[i] == '"':
            j = i + 1
            while code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            literals.append(code[i + 1:j])
            i = j + 1
        else:
            i += 1
    return literals


def program_texts(source):
    texts = set()
    for pattern in MESSAGE_SOURCES:
        for path in sorted(source.glob(pattern)):
            if path.name == "main.cpp":
                continue
            for literal in string_literals(path.read_text(encoding="utf-8")):
                if is_japanese(literal) and literal not in NOT_MESSAGES:
                    texts.add(literal.replace("\\n", "\n").strip())
    return texts


def chapter_headings(manual):
    lines = manual.splitlines()
    try:
        start = lines.index(CHAPTER)
    except ValueError:
        return None
    headings = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("### ") or line.startswith("#### "):
            headings.append(line.lstrip("#").strip())
    return headings


def quoted_messages(heading):
    # A message of two lines is quoted with a line break written as " ⏎ ".
    return [m.replace(" ⏎ ", "\n") for m in re.findall(r"「(.+?)」", heading)]


def leftover(message, texts):
    """What of a quoted message is no program text and no varying part."""
    rest = re.sub(r"〈[^〉]*〉", " ", message)
    for text in sorted(texts, key=len, reverse=True):
        rest = rest.replace(text, " ")
    return rest


def main():
    source = pathlib.Path(sys.argv[1])
    manual = (source / "docs" / "manual-ja.md").read_text(encoding="utf-8")
    headings = chapter_headings(manual)
    if headings is None:
        print(f"FAIL: docs/manual-ja.md has no chapter {CHAPTER!r}")
        return 1
    texts = program_texts(source)
    messages = [m for h in headings for m in quoted_messages(h)]
    failures = []
    if len(texts) < 20 or len(messages) < 20:
        failures.append(f"found only {len(texts)} program texts and {len(messages)} quoted "
                        "messages: the sources or the chapter were not read as expected")
    quoted = "\n".join(messages)
    for text in sorted(texts):
        if text not in quoted:
            failures.append(f"the program's text {text!r} is explained in no heading of "
                            f"{CHAPTER!r}")
    for message in messages:
        rest = leftover(message, texts)
        if is_japanese(rest):
            failures.append(f"the heading's message {message!r} is not the program's: "
                            f"{rest.strip()!r} is no text of it")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(texts)} program texts, {len(messages)} messages in the manual")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
