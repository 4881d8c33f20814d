"""`python tools/localchain [options]`: a fresh local chain of the real node, bootstrapped."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from localchain.cli import main  # noqa: E402

sys.exit(main())
