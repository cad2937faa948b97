"""The tally that the check scripts share: each check passes or is listed as
a failure, a group of checks that stops halfway counts as one failure, and
the script ends with the count and a failing status if anything failed."""

import sys

failures = []
passed = 0


def check(condition, what):
    """Counts the check; returns the condition, so a caller can skip what
    depends on it."""
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run_groups(groups):
    """Runs each (function, arguments) in turn; one that raises (a file that is
    not there, a value of another type) is a failure and the next one runs."""
    for group, arguments in groups:
        try:
            group(*arguments)
        except Exception as error:
            check(False, f"{group.__name__} stopped: {error!r}")


def finish():
    print(f"{passed} checks passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)
