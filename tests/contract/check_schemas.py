"""Every JSON report, taken from a real wiki, against its schema in
docs/schema: no key outside the schema (additionalProperties false
throughout), every key of the schema seen in some real output, every key
described, and the shared shapes one shape (a commit entry has the same
members wherever it appears; the two conflict reports share their names).

usage: check_schemas.py LIBRARY SOURCE_ROOT
Exits 77 (skipped) when python3-jsonschema is not installed.
"""
import json
import sys
import tempfile
from pathlib import Path

import real_reports

SKIP = 77
COMMIT = ["hash", "author", "email", "date", "timestamp", "summary"]
# The thirteen's fixed formats never change; they keep their 1.0 members.
FIXED_FORMATS = {"history", "recent"}
SHARED_CONFLICT = ["page", "base_text", "ours_text", "theirs_text", "merged_text",
                   "base_revision", "ours_revision", "theirs_revision"]


def objects(schema, path="$"):
    """Every object schema inside schema, with where it is."""
    if isinstance(schema, dict):
        if "properties" in schema:
            yield path, schema
        for key, value in schema.items():
            yield from objects(value, path + "/" + key)
    elif isinstance(schema, list):
        for i, value in enumerate(schema):
            yield from objects(value, "%s[%d]" % (path, i))


def seen_keys(value, out):
    if isinstance(value, dict):
        out.update(value)
        for v in value.values():
            seen_keys(v, out)
    elif isinstance(value, list):
        for v in value:
            seen_keys(v, out)
    return out


def check_schema_shape(name, schema, faults):
    for where, obj in objects(schema):
        if obj.get("additionalProperties") is not False:
            faults.append("%s %s: additionalProperties must be false" % (name, where))
        for key, prop in obj["properties"].items():
            if not prop.get("description"):
                faults.append("%s %s: %r has no description" % (name, where, key))
        if "hash" in obj["properties"] and name not in FIXED_FORMATS:
            props = obj["properties"]
            missing = [k for k in COMMIT if k not in props or k not in obj.get("required", [])]
            if missing:
                faults.append("%s %s: a commit entry without %s" % (name, where, missing))
            types = {k: props[k].get("type") for k in COMMIT if k in props}
            if types != {"hash": "string", "author": "string", "email": "string",
                         "date": "string", "timestamp": "integer", "summary": "string"}:
                faults.append("%s %s: commit members of other types %s" % (name, where, types))


def conflict_items(schema):
    return [obj for _, obj in objects(schema) if "merged_text" in obj["properties"]]


def main(library, root):
    try:
        import jsonschema
    except ImportError:
        print("SKIP: python3-jsonschema is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    schema_dir = Path(root) / "docs" / "schema"
    schemas = {p.name[:-len(".schema.json")]: json.loads(p.read_text(encoding="utf-8"))
               for p in schema_dir.glob("*.schema.json")}
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        outputs = real_reports.reports(library, str(Path(root) / "include" / "wikidb.h"), tmp)
    if set(outputs) != set(schemas):
        faults.append("reports %s, schemas %s" % (sorted(outputs), sorted(schemas)))
    for name, schema in sorted(schemas.items()):
        jsonschema.Draft202012Validator.check_schema(schema)
        check_schema_shape(name, schema, faults)
        validator = jsonschema.Draft202012Validator(schema)
        seen = set()
        for text in outputs.get(name, []):
            value = json.loads(text)
            for error in validator.iter_errors(value):
                faults.append("%s: %s at %s" % (name, error.message, list(error.absolute_path)))
            seen_keys(value, seen)
        declared = set()
        for _, obj in objects(schema):
            declared.update(obj["properties"])
        unseen = declared - seen
        if unseen:
            faults.append("%s: no real output showed %s" % (name, sorted(unseen)))
    both = [conflict_items(schemas.get(n, {})) for n in ("conflict", "sync-report")]
    if not all(len(items) == 1 for items in both):
        faults.append("each conflict report needs one conflict element schema")
    else:
        write, sync = both[0][0]["properties"], both[1][0]["properties"]
        for key in SHARED_CONFLICT:
            if key not in write or key not in sync:
                faults.append("conflict reports: %r is not in both" % key)
            elif write[key].get("type") != sync[key].get("type") and key != "ours_revision":
                faults.append("conflict reports: %r has two types" % key)
    for fault in faults:
        print(fault)
    print("%d schemas, %d real outputs" % (len(schemas), sum(map(len, outputs.values()))))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
