"""Reads the metrics exposition in the file named by the first argument with the Prometheus client's own
parser and prints one line per sample, sorted: name{label=value,...} value type. A text the parser refuses
exits non-zero."""
import sys

from prometheus_client.parser import text_string_to_metric_families

lines = []
for family in text_string_to_metric_families(open(sys.argv[1], encoding="utf-8").read()):
    for sample in family.samples:
        labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
        lines.append(f"{sample.name}{{{labels}}} {sample.value:g} {family.type}")
print("\n".join(sorted(lines)))
