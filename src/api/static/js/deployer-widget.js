// Stand-in of the deployer-key widget: the same global, doing nothing yet.
'use strict';

const DeployerWidget = {
  stash(_minted) {},
  refresh() {},
};
window.DeployerWidget = DeployerWidget;
