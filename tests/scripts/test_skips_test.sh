#!/usr/bin/env bash
# test_skips_test.sh: scripts/test-skips.sh on a JUnit file of CTest's shape
# that holds one test of each kind: a GoogleTest skip, a script's "skipped:"
# line among others, a skip whose only line is its reason, one with several
# lines and none of them a "skipped:" line, and a test that passed.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
work=
temp_dir work test-skips
mkdir -p "$work/Testing/Temporary"
cat >"$work/Testing/Temporary/LastTests.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="0" disabled="0" skipped="4" hostname="" time="0">
	<testcase name="json.Suite/Cases.Each  # GetParam() = 3" classname="json.Suite" time="0.01" status="notrun">
		<skipped message="Disabled"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] Suite/Cases.Each/3
/src/tests/json/suite_test.cpp:40: Skipped
the suite is not in ../shared/testdata (&lt;absent&gt;)

[  SKIPPED ] Suite/Cases.Each/3 (0 ms)
</system-out>
	</testcase>
	<testcase name="lint.shellcheck" classname="lint.shellcheck" time="0.01" status="notrun">
		<system-out>note: looking for the checker
skipped: shellcheck is not installed (package shellcheck)
</system-out>
	</testcase>
	<testcase name="manpage.lint" classname="manpage.lint" time="0.01" status="notrun">
		<system-out>groff is missing
</system-out>
	</testcase>
	<testcase name="release.versions" classname="release.versions" time="0.01" status="notrun">
		<system-out>note: dpkg-query is missing
SKIP: not a Debian system
</system-out>
	</testcase>
	<testcase name="scripts.lib" classname="scripts.lib" time="0.01" status="run">
		<system-out>skipped: not a skip, the test passed
</system-out>
	</testcase>
</testsuite>
XML
want='skipped: json.Suite/Cases.Each: the suite is not in ../shared/testdata (<absent>)
skipped: lint.shellcheck: shellcheck is not installed (package shellcheck)
skipped: manpage.lint: groff is missing
skipped: release.versions: (the test printed no reason)'
got=$(bash "$MORVIK_SOURCE_DIR/scripts/test-skips.sh" "$work")
test_expect_success "every kind of skip read as it should be" expect_text "$want" "$got" "the skipped tests"
test_done
