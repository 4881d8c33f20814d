"""Hypothesis profiles for every suite under tests/: the environment variable
HYPOTHESIS_PROFILE picks one.

- quick (the default, what `make test` runs): 40 examples a test;
- long: 1000 examples a test, for a change to the codecs or the generators
  (`make test-python HYPOTHESIS_PROFILE=long`: a minute or two longer).

The tests name no count of their own, so the profile decides for all of them;
tests/diff counts its examples in batches of cases and takes DIFF_CASES over the
profile (see there)."""

import os

from hypothesis import HealthCheck, settings

# Built on the profile hypothesis chose by itself: on a CI machine its "ci" profile,
# which draws the same examples every run and keeps no example database.
_base = settings()
# No deadline: this machine's timings move by a third between runs. The health checks
# would stop the large generated ABIs and values for being slow or large to draw,
# which is no fault of the code under test.
_common = dict(deadline=None, suppress_health_check=list(HealthCheck))
settings.register_profile("quick", _base, max_examples=40, **_common)
settings.register_profile("long", _base, max_examples=1000, **_common)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE") or "quick")
