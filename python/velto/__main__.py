"""python3 -m velto: see velto.cli."""
import sys

from velto.cli import main

sys.exit(main())
