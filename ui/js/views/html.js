// The single htm binding for the page: every view imports `html` (and Preact,
// hooks) from here so there is exactly one copy of Preact in play.
import { h, render, Fragment, createContext, createRef, cloneElement, toChildArray } from '../../vendor/preact.module.js';
import {
  useState, useEffect, useLayoutEffect, useRef, useMemo, useCallback, useReducer, useContext, useId,
} from '../../vendor/hooks.module.js';
import htm from '../../vendor/htm.module.js';

export const html = htm.bind(h);

export {
  h, render, Fragment, createContext, createRef, cloneElement, toChildArray,
  useState, useEffect, useLayoutEffect, useRef, useMemo, useCallback, useReducer, useContext, useId,
};
