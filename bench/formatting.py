"""Number formats shared by the benchmark's tables."""


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds < 0.01:
        return f"{seconds * 1e3:.3f}ms"
    return f"{seconds * 1e3:.1f}ms" if seconds < 1 else f"{seconds:.2f}s"


def fmt_mib(n_bytes):
    return "-" if n_bytes is None else f"{n_bytes / 2**20:.1f}MiB"


def fmt_num(value, digits):
    return "-" if value is None else f"{value:.{digits}f}"


def quotient(a, b):
    return None if a is None or not b else a / b


def side_by_side(ours, theirs, fmt, digits=2):
    """'ours / theirs (ours/theirs)', the form of every comparison in the markdown tables."""
    shown = f"{fmt(ours)} / {fmt(theirs)}"
    q = quotient(ours, theirs)
    return shown if q is None else f"{shown} ({q:.{digits}f})"


def markdown_row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def markdown_table(header, rows):
    lines = [markdown_row(header), "|" + "---|" * len(header)]
    return "\n".join(lines + [markdown_row(row) for row in rows])
