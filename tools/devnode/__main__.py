"""`python tools/devnode [options]`: runs the node without installing anything."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from devnode.cli import main  # noqa: E402

sys.exit(main())
