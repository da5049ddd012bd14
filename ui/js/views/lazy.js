// Views that the first screen does not need are loaded when first shown, so
// the page starts on fewer modules. A lazy view renders nothing until its
// module has arrived, then renders the real component with the same props.

import { html, useEffect, useState } from './html.js';

/**
 * A component standing for the export `name` of the module that `load` imports.
 * `preload()` starts the import early; every caller shares the one import.
 * @param {() => Promise<Record<string, Function>>} load
 * @param {string} name
 */
export function lazyView(load, name) {
  let component = null;
  let pending = null;
  const preload = () => {
    pending ??= load().then(
      (module) => {
        component = module[name];
        return component;
      },
      (err) => {
        pending = null; // a later mount tries again
        throw err;
      },
    );
    return pending;
  };

  function LazyView(props) {
    const [, setLoaded] = useState(false);
    const [failed, setFailed] = useState(false);
    const shownAtOnce = component !== null;
    useEffect(() => {
      // Asked even when the module arrived after the first drawing, so that it is drawn.
      if (shownAtOnce) return undefined;
      let live = true;
      preload().then(
        () => live && setLoaded(true),
        (err) => {
          console.error(`[Pellora] view ${name} could not be loaded: ${err?.message ?? err}`);
          if (live) setFailed(true);
        },
      );
      return () => { live = false; };
    }, []);
    if (component) return html`<${component} ...${props} />`;
    if (failed) {
      return html`<p class="pld-load-failed" role="alert">This part of Pellora could not be loaded. Close and reopen Pellora.</p>`;
    }
    return null;
  }
  LazyView.displayName = `Lazy(${name})`;
  LazyView.preload = preload;
  return LazyView;
}
