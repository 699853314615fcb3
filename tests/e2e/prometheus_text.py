"""A strict reader of the Prometheus text exposition format (version 0.0.4), for checking what
qwk-status prints for node_exporter's textfile collector.

parse(text) returns {family name: Family} or raises FormatError naming the line at fault. Besides
the grammar it enforces what the collector relies on: HELP and TYPE at most once per family and
before its samples, a family's samples kept together, no sample twice, and the naming conventions
(counters end in _total, nothing else does; no reserved label names).
"""

import math
import re

METRIC_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
TYPES = ("counter", "gauge", "histogram", "summary", "untyped")
# Sample names a family of each type may carry besides its own name.
SUFFIXES = {"histogram": ("_bucket", "_sum", "_count"), "summary": ("_sum", "_count")}


class FormatError(ValueError):
    pass


class Family:
    def __init__(self, name):
        self.name = name
        self.type = None
        self.help = None
        self.samples = []  # (sample name, {label: value}, float value, timestamp or None)

    def values(self, **labels):
        """The values of the samples whose labels include the given ones."""
        return [v for _, l, v, _ in self.samples if all(l.get(k) == w for k, w in labels.items())]


def _value(text, where):
    if text in ("NaN", "+Inf", "-Inf", "Inf"):
        return float(text.replace("Inf", "inf"))
    if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", text):
        raise FormatError("%s: %r is not a number" % (where, text))
    return float(text)


def _labels(text, pos, where):
    """Parses '{...}' starting at text[pos] == '{'; (labels, position after '}')."""
    labels = {}
    pos += 1
    while True:
        if pos < len(text) and text[pos] == "}":
            return labels, pos + 1
        match = LABEL_NAME.match(text, pos)
        if not match:
            raise FormatError("%s: bad label name at column %d" % (where, pos + 1))
        name = match.group(0)
        if name.startswith("__"):
            raise FormatError("%s: label name %s is reserved" % (where, name))
        if name in labels:
            raise FormatError("%s: label %s given twice" % (where, name))
        pos = match.end()
        if text[pos:pos + 2] != '="':
            raise FormatError("%s: label %s lacks =\"" % (where, name))
        pos += 2
        value = []
        while True:
            if pos >= len(text):
                raise FormatError("%s: unterminated value of label %s" % (where, name))
            c = text[pos]
            if c == "\\":
                escaped = text[pos + 1:pos + 2]
                if escaped not in ("\\", '"', "n"):
                    raise FormatError("%s: bad escape \\%s in label %s" % (where, escaped, name))
                value.append("\n" if escaped == "n" else escaped)
                pos += 2
            elif c == '"':
                pos += 1
                break
            else:
                value.append(c)
                pos += 1
        labels[name] = "".join(value)
        if pos < len(text) and text[pos] == ",":
            pos += 1
        elif pos >= len(text) or text[pos] != "}":
            raise FormatError("%s: expected , or } after label %s" % (where, name))


def _family_of(sample_name, families):
    if sample_name in families:
        return families[sample_name]
    for family in families.values():
        for suffix in SUFFIXES.get(family.type, ()):
            if sample_name == family.name + suffix:
                return family
    return None


def parse(text):
    if text and not text.endswith("\n"):
        raise FormatError("the text does not end with a line feed")
    families = {}
    finished = set()  # families whose samples have ended
    current = None
    seen = set()
    for number, line in enumerate(text.split("\n")[:-1] if text else [], 1):
        where = "line %d" % number
        if line.strip() == "":
            continue
        if line.startswith("#"):
            parts = line.split(None, 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                name = parts[2]
                if not METRIC_NAME.fullmatch(name):
                    raise FormatError("%s: bad metric name %r" % (where, name))
                family = families.setdefault(name, Family(name))
                if family.samples or name in finished:
                    raise FormatError("%s: %s of %s after its samples" % (where, parts[1], name))
                if parts[1] == "HELP":
                    if family.help is not None:
                        raise FormatError("%s: second HELP of %s" % (where, name))
                    family.help = parts[3] if len(parts) > 3 else ""
                else:
                    if family.type is not None:
                        raise FormatError("%s: second TYPE of %s" % (where, name))
                    kind = parts[3] if len(parts) > 3 else ""
                    if kind not in TYPES:
                        raise FormatError("%s: unknown type %r" % (where, kind))
                    family.type = kind
                if current is not None and current is not family:
                    finished.add(current.name)
                    current = None
            continue
        match = METRIC_NAME.match(line)
        if not match:
            raise FormatError("%s: bad metric name" % where)
        name = match.group(0)
        pos = match.end()
        labels = {}
        if pos < len(line) and line[pos] == "{":
            labels, pos = _labels(line, pos, where)
        rest = line[pos:].split()
        if line[pos:pos + 1] not in (" ", "\t") or len(rest) not in (1, 2):
            raise FormatError("%s: expected a value (and a timestamp) after the name" % where)
        value = _value(rest[0], where)
        stamp = None
        if len(rest) == 2:
            if not re.fullmatch(r"-?\d+", rest[1]):
                raise FormatError("%s: bad timestamp %r" % (where, rest[1]))
            stamp = int(rest[1])
        family = _family_of(name, families) or families.setdefault(name, Family(name))
        if family.name in finished:
            raise FormatError("%s: samples of %s are not kept together" % (where, family.name))
        if current is not None and current is not family:
            finished.add(current.name)
        current = family
        key = (name, tuple(sorted(labels.items())))
        if key in seen:
            raise FormatError("%s: sample %s%s given twice" % (where, name, labels))
        seen.add(key)
        family.samples.append((name, labels, value, stamp))
    for family in families.values():
        if family.type == "counter" and not family.name.endswith("_total"):
            raise FormatError("counter %s does not end in _total" % family.name)
        if family.type != "counter" and family.name.endswith("_total"):
            raise FormatError("%s ends in _total but is a %s" % (family.name, family.type))
        if family.type == "counter":
            for _, _, value, _ in family.samples:
                if value < 0 or math.isnan(value):
                    raise FormatError("counter %s has the value %r" % (family.name, value))
    return families
